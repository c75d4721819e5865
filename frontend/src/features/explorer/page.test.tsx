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
    expect(await screen.findByText('Projets')).toBeInTheDocument()
    expect(screen.getByText('Agents')).toBeInTheDocument()
  })
})
