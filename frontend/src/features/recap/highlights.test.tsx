import { screen } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { renderWithApp } from '@/test/render'
import type { HighlightItem } from './api'
import { bucketHighlights, emptyHighlights, HighlightsTimeline, mergeHighlights } from './highlights'

const item = (id: string, group: string): HighlightItem => ({
  id,
  kind: 'point',
  text: `point ${id}`,
  importance: 'medium',
  group_id: group,
  parent_id: null,
  at: null,
  created_at: new Date().toISOString(),
})

describe('the topic of a highlight whose group is unknown', () => {
  it.each([
    ['en', 'General'],
    ['fr', 'Général'],
  ] as const)('is kept as stored and shown in %s as "%s"; a named topic shows as it is', (locale, shownTopic) => {
    const state = mergeHighlights(emptyHighlights(), {
      new_items: [item('a', 'unknown'), item('b', 'budget')],
      new_groups: [{ id: 'budget', topic: 'Budget', created_at: new Date().toISOString() }],
      refined_items: [],
      merged_groups: [],
      debug: null,
    })
    expect(state.groups.get('unknown')?.topic).toBe('General')
    const items = [...state.items.values()]
    const data = { highlights: items, groupsById: state.groups, buckets: bucketHighlights(items, Date.now()), isRefreshing: false, lastUpdatedAt: null, refresh: () => {}, active: true, paused: false }
    renderWithApp(<HighlightsTimeline data={data} addedIds={new Set()} />, { locale })
    expect(screen.getByText(shownTopic)).toBeInTheDocument()
    expect(screen.getByText('Budget')).toBeInTheDocument()
  })
})
