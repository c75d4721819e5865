import { screen, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { describe, expect, it } from 'vitest'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import ExplorePage from './ExplorePage'

describe('explorer page', () => {
  it.each([
    ['without its lists', {}],
    ['with empty lists', { projects: null, slides: null, profiles: null }],
  ])('opens when the backend answers %s', async (_, answer) => {
    server.use(http.get(`${BACKEND}/*`, () => HttpResponse.json(answer)))
    const { client } = renderWithApp(<ExplorePage />, { route: '/', locale: 'keys' })
    await waitFor(() => expect(client.isFetching()).toBe(0))
    expect(await screen.findByText('explorer.tabs.projects')).toBeInTheDocument()
    expect(screen.getByText('explorer.tabs.agents')).toBeInTheDocument()
  })

  it.each([
    ['en', ['Projects', 'Files', 'Memory', 'No projects'], 'Projets'],
    ['fr', ['Projets', 'Fichiers', 'Mémoire', 'Aucun projet'], 'Projects'],
  ] as const)('speaks the interface language (%s)', async (locale, shown, other) => {
    server.use(http.get(`${BACKEND}/*`, () => HttpResponse.json({ projects: [] })))
    renderWithApp(<ExplorePage />, { route: '/', locale })
    expect(await screen.findByText(shown[3])).toBeInTheDocument()
    for (const text of shown.slice(0, 3)) expect(screen.getByRole('button', { name: new RegExp(`^${text}`) })).toBeInTheDocument()
    expect(screen.queryByText(other)).toBeNull()
  })
})
