import { http, HttpResponse } from 'msw'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { resetBackendClientForTests } from '@/lib/api'
import { BACKEND, expiredSession, refusedRole, server } from '@/test/server'
import { listQuery, noteKeys, notesApi } from './api'
import { folderCounts, formatDurationBetween, groupByDay, recapRows, synthesisPreview } from './rows'
import { fr } from './texts.fr'

describe('notes client', () => {
  it.each([
    [undefined, ''],
    [null, '?folder_id=null'],
    ['f1', '?folder_id=f1'],
    ['a/b&c=d', '?folder_id=a%2Fb%26c%3Dd'],
  ])('lists notes of %j with %j', async (filter, query) => {
    let seen = ''
    server.use(
      http.get(`${BACKEND}/api/notes/list`, ({ request }) => {
        seen = new URL(request.url).search
        return HttpResponse.json({ items: [] })
      }),
    )
    expect(listQuery(filter)).toBe(query)
    await notesApi.listNotes(filter)
    expect(seen).toBe(query)
  })

  it('puts ids into paths encoded', async () => {
    let path = ''
    server.use(
      http.patch(`${BACKEND}/api/notes/*`, ({ request }) => {
        path = new URL(request.url).pathname
        return HttpResponse.json({ id: 'x' })
      }),
    )
    await notesApi.updateNote('../folders/x?y', { title: 't' })
    expect(path).toBe('/api/notes/..%2Ffolders%2Fx%3Fy')
  })

  it('rejects a failed answer with its status and detail', async () => {
    server.use(http.get(`${BACKEND}/api/notes/n1`, () => new HttpResponse('{"detail":"Note not found"}', { status: 404 })))
    await expect(notesApi.getNote('n1')).rejects.toMatchObject({ name: 'ApiError', status: 404, message: 'Note not found' })
  })

  describe('expired and refused sessions', () => {
    beforeEach(() => resetBackendClientForTests())
    afterEach(() => resetBackendClientForTests())
    const requests = [
      ['getNote', 'get', '/api/notes/n1', () => notesApi.getNote('n1')],
      ['updateFolder', 'patch', '/api/notes/folders/f1', () => notesApi.updateFolder('f1', 'Work')],
      ['deleteNote', 'delete', '/api/notes/n1', () => notesApi.deleteNote('n1')],
    ] as const

    it.each(requests)('%s is repeated once after the refresh renews the session', async (_n, method, path, call) => {
      const seen = expiredSession(method, path, { id: 'x' })
      await expect(call()).resolves.toEqual({ id: 'x' })
      expect(seen).toEqual({ refreshes: 1, requests: 2 })
    })

    it.each(requests)('%s rejects a refused role with its code, unrepeated', async (_n, method, path, call) => {
      const seen = refusedRole(method, path)
      await expect(call()).rejects.toMatchObject({ name: 'ApiError', status: 403, code: 'forbidden_role' })
      expect(seen).toEqual({ refreshes: 0, requests: 1 })
    })
  })

  it('keeps the list of all notes and the unfiled list apart, under one prefix', () => {
    const all = noteKeys.list('w', undefined)
    const unfiled = noteKeys.list('w', null)
    expect(all).not.toEqual(unfiled)
    for (const key of [all, unfiled, noteKeys.list('w', 'unfiled')]) expect(key.slice(0, 4)).toEqual(noteKeys.lists('w'))
    expect(noteKeys.list('w', 'unfiled')).not.toEqual(unfiled)
  })
})

describe('recap rows', () => {
  const recaps = [
    { id: 'a', start: '2026-03-02T09:00:00Z', folder_id: 'f1' },
    { id: 'b', created_at: '2026-03-02T15:00:00Z', folder_id: null },
    { id: 'c', start: '2026-03-05T10:00:00Z' },
    { id: 'd' },
  ]

  it.each([
    ['all', ['c', 'b', 'a', 'd']],
    ['unfiled', ['c', 'b', 'd']],
    ['f1', ['a']],
  ])('filter %s keeps %j newest first', (filter, ids) => {
    expect(recapRows(recaps, filter).map((r) => r.id)).toEqual(ids)
  })

  it('groups by day in the order of the first row; no time is Undated', () => {
    const groups = groupByDay(recapRows(recaps, 'all'))
    expect(groups.map((g) => [g.key, g.rows.map((r) => r.id)])).toEqual([
      ['2026-03-05', ['c']],
      ['2026-03-02', ['b', 'a']],
      ['undated', ['d']],
    ])
  })

  it('counts notes and recaps per folder', () => {
    const notes = [{ id: 'n', title: '', body: '', folder_id: 'f1', created_at: '', updated_at: null }]
    const counts = folderCounts(notes, recaps)
    expect(counts.get('f1')).toBe(2)
    expect(counts.get(null)).toBe(3)
  })

  it.each([
    ['x'.repeat(119), 'x'.repeat(119)],
    ['y'.repeat(130), `${'y'.repeat(120)}...`],
    ['## Title\n**bold** and *it* `code`\n> quote_x <b>tag</b>', 'Title bold and it code quotex tag'],
  ])('previews %j', (synthesis, preview) => {
    expect(synthesisPreview(synthesis)).toBe(preview)
  })
})

describe('durations on the notes page', () => {
  it.each([
    ['2026-01-01T10:00:00Z', '2026-01-01T10:45:00Z', '45m'],
    ['2026-01-01T10:00:00Z', '2026-01-01T11:30:00Z', '1h 30m'],
    ['2026-01-01T10:00:00Z', '2026-01-01T12:00:20Z', '2h'],
    ['2026-01-01T10:00:00Z', '2026-01-01T10:04:40Z', '5m'],
    ['2026-01-01T10:00:00Z', '2026-01-01T10:00:00Z', ''],
    ['2026-01-01T10:00:00Z', null, ''],
  ])('%s → %s: %j', (start, end, shown) => expect(formatDurationBetween(start, end)).toBe(shown))
})

describe('French names', () => {
  // the notes page and a note's folder menu both offer the same place to file an item in
  it('names the unfiled place alike in the folder cards and in a note’s folder menu', () => {
    expect(fr.note.unfiled).toBe(fr.notes.unfiled)
  })
})
