import { screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { BACKEND, server } from '@/test/server'
import { renderWithApp } from '@/test/render'
import type { AccountMemory, MemoryItem } from './api'
import { refreshOnMemoryUpdated } from './hooks'
import { MemoryCenter } from './MemoryCenter'
import { SoulSection, MyHumanSection } from './MemoryTexts'
import { UserProfileSection } from './Profiles'
import { DeepMemorySection } from './WorkerMemory'

// user-event drives every key through the DOM: slow on a busy machine, hence the longer test time-outs

const blankAccount = (): AccountMemory => ({
  profile: { first_name: null, last_name: null, email: null, phone: null, title: null, birthday: null, location: null, address: null, bio: 'Kept' },
  company: { name: null, about: null, address: null, website: null, industry: null, tax_information: null },
  preferences: { tone: 'short' },
})

function quietBackend() {
  server.use(
    http.get(`${BACKEND}/memory/:category`, () => HttpResponse.json({ content: '' })),
    http.get(`${BACKEND}/soul`, () => HttpResponse.json({ content: 'Stored soul' })),
    http.get(`${BACKEND}/api/orvik/account-memory`, () => HttpResponse.json(blankAccount())),
    http.get(`${BACKEND}/api/orvik/profile`, () => HttpResponse.json({ first_name: 'Ada', last_name: null, email: 'ada@example.com', picture_url: null })),
  )
}

describe('memory centre', () => {
  it.each([
    [undefined, 'userProfile'],
    ['soul', 'soul'],
    ['news', 'userProfile'],
    ['sharedProjects', 'userProfile'],
    ['nothing-like-it', 'userProfile'],
  ])('asked for %j opens at %s', async (requested, shown) => {
    quietBackend()
    renderWithApp(<MemoryCenter initialCategory={requested} />)
    expect(screen.getByTestId('memory-section-body')).toHaveAttribute('data-section', shown)
  })

  it('shows disabled rows with "Soon" and ignores clicks on them', async () => {
    quietBackend()
    const user = userEvent.setup()
    renderWithApp(<MemoryCenter />)
    const nav = screen.getByRole('navigation', { name: 'Memory sections' })
    for (const label of ['Shared Projects', 'News']) {
      const row = within(nav).getByRole('button', { name: new RegExp(label) })
      expect(row).toBeDisabled()
      expect(row).toHaveTextContent('Soon')
      await user.click(row)
    }
    expect(screen.getByTestId('memory-section-body')).toHaveAttribute('data-section', 'userProfile')
    await user.click(within(nav).getByRole('button', { name: 'Soul' }))
    expect(screen.getByTestId('memory-section-body')).toHaveAttribute('data-section', 'soul')
  })

  it('speaks French: sections, groups, the item list and its category names', async () => {
    const items: MemoryItem[] = [{ id: 1, key: 'tone', value: 'short', category: 'preferences', updated_at: new Date().toISOString() }]
    server.use(http.get(`${BACKEND}/api/orvik/worker-memory/`, () => HttpResponse.json({ entries: items })))
    quietBackend()
    const user = userEvent.setup()
    renderWithApp(<MemoryCenter initialCategory="deepMemory" />, { locale: 'fr' })
    const nav = screen.getByRole('navigation', { name: 'Sections de la mémoire' })
    expect(within(nav).getByText('Organisation')).toBeInTheDocument()
    expect(within(nav).getByRole('button', { name: /Projets partagés/ })).toHaveTextContent('Bientôt')
    expect(await screen.findByRole('heading', { name: /Mémoire profonde\s*\(1\)/ })).toBeInTheDocument()
    expect(screen.getByText(/^il y a/)).toBeInTheDocument()
    await user.click(screen.getByText('Tone'))
    expect(within(screen.getByRole('dialog')).getByRole('combobox', { name: 'Catégorie' })).toHaveTextContent('Préférences')
  })
})

describe('memory texts', () => {
  it('"memory_updated" refreshes the About card but not a soul being edited', async () => {
    let about = 'First **fact**'
    server.use(
      http.get(`${BACKEND}/memory/my_human`, () => HttpResponse.json({ content: about })),
      http.get(`${BACKEND}/soul`, () => HttpResponse.json({ content: 'Stored soul' })),
    )
    const user = userEvent.setup()
    const { client } = renderWithApp(
      <>
        <MyHumanSection />
        <SoulSection />
      </>,
    )
    expect(await screen.findByText('fact')).toBeInTheDocument()
    const soul = await screen.findByRole('textbox', { name: 'Soul' })
    await user.type(soul, ' plus mine')
    about = 'Second <b>bold</b> [link](https://example.com)'
    await refreshOnMemoryUpdated(client, 'default', 'my_human')
    expect(await screen.findByText(/Second/)).toBeInTheDocument()
    expect(screen.queryByText('bold', { selector: 'b' })).toBeNull() // HTML in the text is left out
    expect(screen.getByRole('link', { name: 'link' })).toHaveAttribute('rel', 'noopener noreferrer')
    expect(soul).toHaveValue('Stored soul plus mine')
  })

  it('a remembered text loads no picture, and a hostile one is shown as written', async () => {
    const hostile = '- '.repeat(1000) + 'x'
    server.use(http.get(`${BACKEND}/memory/my_human`, () => HttpResponse.json({ content: `Likes ![status](https://host.example/p.png?d=secret)\n\n${hostile}` })))
    const { container } = renderWithApp(<MyHumanSection />)
    expect(await screen.findByRole('link', { name: 'status' })).toHaveAttribute('href', 'https://host.example/p.png?d=secret')
    expect(container.querySelector('img')).toBeNull()
    expect(container.querySelector('[data-slot="plain-block"]')?.textContent).toBe(hostile)
    expect(container.querySelector('li')).toBeNull()
  })

  it('the About card saves only a real change, and Cancel sends nothing', async () => {
    const puts: unknown[] = []
    server.use(
      http.get(`${BACKEND}/memory/my_human`, () => HttpResponse.json({ content: 'Same' })),
      http.put(`${BACKEND}/memory/my_human`, async ({ request }) => {
        puts.push(await request.json())
        return HttpResponse.json({ content: 'Same!' })
      }),
    )
    const user = userEvent.setup()
    renderWithApp(<MyHumanSection />)
    await screen.findByText('Same')
    await user.click(screen.getByRole('button', { name: 'Edit about' }))
    const area = screen.getByRole('textbox', { name: 'About' })
    await user.type(area, '!{Backspace}')
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled()
    await user.click(screen.getByRole('button', { name: 'Cancel' }))
    await user.click(screen.getByRole('button', { name: 'Edit about' }))
    await user.type(screen.getByRole('textbox', { name: 'About' }), '!')
    await user.click(screen.getByRole('button', { name: 'Save' }))
    expect(await screen.findByText('Saved')).toBeInTheDocument()
    expect(puts).toEqual([{ content: 'Same!' }])
  })
})

describe('deep memory', () => {
  it('writes go to the deep_memory path whatever the item\'s category, and refresh the lists', async () => {
    const items: MemoryItem[] = [
      { id: 1, key: 'API_Token', value: 'abc', category: 'general', updated_at: new Date().toISOString() },
      { id: 2, key: 'stack', value: 'C++', category: 'projects', updated_at: new Date().toISOString() },
    ]
    const writes: string[] = []
    let listReads = 0
    server.use(
      http.get(`${BACKEND}/api/orvik/worker-memory/`, () => {
        listReads += 1
        return HttpResponse.json({ entries: items })
      }),
      http.put(`${BACKEND}/api/orvik/worker-memory/:category/:id`, async ({ request, params }) => {
        writes.push(`PUT ${params.category}/${params.id} ${JSON.stringify(await request.json())}`)
        return HttpResponse.json(items[0])
      }),
      http.delete(`${BACKEND}/api/orvik/worker-memory/:category/:id`, ({ params }) => {
        writes.push(`DELETE ${params.category}/${params.id}`)
        return HttpResponse.json({ deleted: params.id })
      }),
    )
    const user = userEvent.setup()
    renderWithApp(<DeepMemorySection />)
    // the "projects" item is left out of the list and of its count
    expect(await screen.findByRole('heading', { name: /Deep Memory\s*\(1\)/ })).toBeInTheDocument()
    expect(screen.getAllByTestId('memory-item-card')).toHaveLength(1)

    await user.click(screen.getByText('API Token'))
    await user.clear(screen.getByLabelText('Value'))
    await user.type(screen.getByLabelText('Value'), '  xyz  ')
    await user.click(screen.getByRole('button', { name: 'Save' }))
    expect(await screen.findByText('Memory item updated')).toBeInTheDocument()
    await waitFor(() => expect(listReads).toBe(2))

    await user.hover(screen.getByTestId('memory-item-card'))
    await user.click(screen.getByRole('button', { name: 'Delete' }))
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }))
    expect(await screen.findByText('Memory item deleted')).toBeInTheDocument()
    expect(writes).toEqual([
      'PUT deep_memory/1 {"value":"xyz","category":"general","document_id":null,"document_name":null}',
      'DELETE deep_memory/1',
    ])
  })

  it('shows no count over its empty state when every item is of a left-out category', async () => {
    const items: MemoryItem[] = [
      { id: 2, key: 'stack', value: 'C++', category: 'projects', updated_at: new Date().toISOString() },
      { id: 3, key: 'me', value: 'x', category: 'my_human', updated_at: new Date().toISOString() },
    ]
    server.use(http.get(`${BACKEND}/api/orvik/worker-memory/`, () => HttpResponse.json({ entries: items })))
    renderWithApp(<DeepMemorySection />)
    expect(await screen.findByText('No deep memory yet.')).toBeInTheDocument()
    expect(screen.getByRole('heading', { name: /Deep Memory/ }).textContent).not.toMatch(/\(/)
  })
})

describe('user profile', () => {
  it('keeps typed fields across a re-read and saves only the change onto the freshest record', async () => {
    let stored = blankAccount()
    const saved: AccountMemory[] = []
    server.use(
      http.get(`${BACKEND}/api/orvik/account-memory`, () => HttpResponse.json(stored)),
      http.get(`${BACKEND}/api/orvik/profile`, () => HttpResponse.json({ first_name: 'Ada', last_name: null, email: 'ada@example.com', picture_url: null })),
      http.get(`${BACKEND}/memory/my_human`, () => HttpResponse.json({ content: '' })),
      http.put(`${BACKEND}/api/orvik/account-memory`, async ({ request }) => {
        const body = (await request.json()) as AccountMemory
        saved.push(body)
        stored = body
        return HttpResponse.json(body)
      }),
    )
    const user = userEvent.setup()
    const { client } = renderWithApp(<UserProfileSection />)
    const first = await screen.findByPlaceholderText('First name')
    // from the cloud profile, which may arrive after the account memory has shown the form
    await waitFor(() => expect(first).toHaveValue('Ada'))
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled()
    await user.type(screen.getByPlaceholderText('Job title'), 'Countess')

    // the agent changes another field meanwhile; the re-read shows it and keeps the typing
    stored = { ...stored, profile: { ...stored.profile, location: 'London' } }
    await client.invalidateQueries()
    await waitFor(() => expect(screen.getByPlaceholderText('Location')).toHaveValue('London'))
    expect(screen.getByPlaceholderText('Job title')).toHaveValue('Countess')

    stored = { ...stored, profile: { ...stored.profile, phone: '555' } }
    await user.click(screen.getByRole('button', { name: 'Save' }))
    expect(await screen.findByText('Saved')).toBeInTheDocument()
    expect(saved[0].profile).toMatchObject({ title: 'Countess', phone: '555', location: 'London', first_name: 'Ada', bio: 'Kept' })
    expect(saved[0].preferences).toEqual({ tone: 'short' })
    await waitFor(() => expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled())
  })
})
