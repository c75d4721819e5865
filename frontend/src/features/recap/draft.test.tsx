// A recap made by "New recap" is discarded when the user leaves without using it: after its page showed,
// while its page still loaded, and while the recap was still being made (then its page never opens).
import { screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { lazy, type ComponentType } from 'react'
import { Route, Routes, useNavigate, useParams } from 'react-router'
import { describe, expect, it } from 'vitest'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { useDiscardUntouchedRecap, useNewRecap } from './draft'

function ListPage() {
  const open = useNewRecap()
  return <button onClick={() => open({ type: 'note' })}>New recap</button>
}

function BlankRecapPage() {
  const { id = '' } = useParams()
  useDiscardUntouchedRecap(id, () => true)
  return <p>recap page {id}</p>
}

function Leave() {
  const navigate = useNavigate()
  return <button onClick={() => navigate('/chat')}>Chat</button>
}

function setup({ madeWhen = Promise.resolve() } = {}) {
  const discarded: string[] = []
  let made = 0
  server.use(
    http.post(`${BACKEND}/api/recap/create`, async () => {
      await madeWhen
      made += 1
      return HttpResponse.json({ id: `r${made}`, title: null, type: 'note' })
    }),
    http.delete(`${BACKEND}/api/recap/:id`, ({ params }) => {
      discarded.push(String(params.id))
      return HttpResponse.json({ ok: true })
    }),
  )
  let showPage: (page: { default: ComponentType }) => void = () => {}
  const loaded = new Promise<{ default: ComponentType }>((resolve) => (showPage = resolve))
  const RecapPage = lazy(() => loaded)
  renderWithApp(
    <>
      <Leave />
      <Routes>
        <Route path="/notes" element={<ListPage />} />
        <Route path="/recap/:id" element={<RecapPage />} />
        <Route path="/chat" element={<p>chat page</p>} />
      </Routes>
    </>,
    { route: '/notes' },
  )
  return { discarded, made: () => made, showPage: () => showPage({ default: BlankRecapPage }) }
}

describe('a recap made by "New recap" and left unused', () => {
  it('is kept while its page shows, and discarded when the user leaves it', async () => {
    const { discarded, made, showPage } = setup()
    await userEvent.click(screen.getByRole('button', { name: 'New recap' }))
    await waitFor(() => expect(made()).toBe(1))
    showPage()
    expect(await screen.findByText('recap page r1')).toBeInTheDocument()
    expect(discarded).toEqual([])
    await userEvent.click(screen.getByRole('button', { name: 'Chat' }))
    await screen.findByText('chat page')
    await waitFor(() => expect(discarded).toEqual(['r1']))
  })

  it('is discarded when the user leaves while its page is still loading', async () => {
    const { discarded, made } = setup()
    await userEvent.click(screen.getByRole('button', { name: 'New recap' }))
    await waitFor(() => expect(made()).toBe(1))
    // the list stays while the recap's page loads
    expect(screen.getByRole('button', { name: 'New recap' })).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'Chat' }))
    await screen.findByText('chat page')
    await waitFor(() => expect(discarded).toEqual(['r1']))
  })

  it('is discarded, and its page not opened, when the user leaves while it is being made', async () => {
    let make: () => void = () => {}
    const { discarded, showPage } = setup({ madeWhen: new Promise<void>((resolve) => (make = resolve)) })
    showPage()
    await userEvent.click(screen.getByRole('button', { name: 'New recap' }))
    await userEvent.click(screen.getByRole('button', { name: 'Chat' }))
    await screen.findByText('chat page')
    make()
    await waitFor(() => expect(discarded).toEqual(['r1']))
    expect(screen.getByText('chat page')).toBeInTheDocument()
    expect(screen.queryByText(/recap page/)).toBeNull()
  })
})
