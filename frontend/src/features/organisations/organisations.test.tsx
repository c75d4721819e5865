import { screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { AccountMenu } from './AccountMenu'
import {
  objectNameOf,
  pictureObjectName,
  removeProfilePicture,
  uploadProfilePicture,
  workspaceView,
  type OrganisationsList,
  type Profile,
} from './hooks'

const profile = (first: string | null, last: string | null): Profile => ({ first_name: first, last_name: last, email: 'a@b.c', picture_url: null })

describe('workspaceView', () => {
  const personal = { id: 'acc_1', name: 'ada', picture_url: 'https://p/me.png' }
  const acme = { id: 'org_1', name: 'Acme', picture_url: null }
  const list = (active: string): OrganisationsList => ({
    organisations: [personal, acme, { ...acme }, { id: 'org_2', name: '', picture_url: null }],
    personal_account: personal,
    active_org_id: active,
  })

  it('drops the personal entry and repeats, and shows the personal workspace when active', () => {
    const v = workspaceView(list('acc_1'), profile('Ada', 'Lovelace'), 'Personal')
    expect(v.shown.map((o) => o.id)).toEqual(['org_1', 'org_2'])
    expect(v.personalActive).toBe(true)
    expect(v.workspaceName).toBe('Personal')
    expect(v.workspacePicture).toBe('https://p/me.png')
    expect(v.displayName).toBe('Ada Lovelace')
    expect(v.initials).toBe('AD')
  })

  it.each([
    ['an organisation', 'org_1', 'Acme', 'A'],
    ['an unknown id', 'org_gone', 'Personal', 'P'],
  ])('with %s active', (_name, active, name, initial) => {
    const v = workspaceView(list(active), profile(null, null), 'Personal')
    expect(v.workspaceName).toBe(name)
    expect(v.workspaceInitial).toBe(initial)
    expect(v.workspacePicture).toBeNull()
    expect(v.displayName).toBe('User')
    expect(v.initials).toBe('US')
  })

  it('a profile with a first name only', () => {
    expect(workspaceView(undefined, profile('zoé', ''), 'Personal')).toMatchObject({ displayName: 'zoé', initials: 'ZO' })
  })
})

describe('picture names', () => {
  it.each([
    ['me.PNG', 'acc_1-R.png'],
    ['archive.tar.gz', 'acc_1-R.gz'],
    ['noext', 'acc_1-R.noext'],
    ['weird.p n?g', 'acc_1-R.png'],
    ['.', 'acc_1-R.img'],
  ])('%s → %s', (file, want) => expect(pictureObjectName('acc_1', file, 'R')).toBe(want))

  it('draws 16 URL-safe random characters and never puts a query in the name', () => {
    const name = pictureObjectName('acc_1', 'a.png')
    expect(name).toMatch(/^acc_1-[A-Za-z0-9_-]{16}\.png$/)
    expect(pictureObjectName('acc_1', 'a.png')).not.toBe(name)
  })

  it.each([
    ['https://h/storage/v1/object/public/account_image/acc_1-x.png', 'acc_1-x.png'],
    ['https://h/x/acc_1.png?v=abc', 'acc_1.png'],
    [null, ''],
  ])('%s names %s', (url, want) => expect(objectNameOf(url)).toBe(want))
})

/** A data-service client double that records the calls in order. */
function fakeCloud(opts: { current?: string | null; updateError?: unknown; uploadError?: unknown } = {}) {
  const calls: string[] = []
  const bucket = {
    upload: async (name: string) => {
      calls.push(`upload ${name}`)
      return { error: opts.uploadError ?? null }
    },
    getPublicUrl: (name: string) => ({ data: { publicUrl: `https://cloud/public/account_image/${name}` } }),
    remove: async (names: string[]) => {
      calls.push(`remove ${names.join(',')}`)
      return { error: null }
    },
  }
  const client = {
    storage: { from: () => bucket },
    from: () => ({
      select: () => ({
        eq: () => ({
          maybeSingle: async () => {
            calls.push('read')
            return { data: { picture_url: opts.current ?? null }, error: null }
          },
        }),
      }),
      update: (row: { picture_url: string | null }) => ({
        eq: async () => {
          calls.push(`update ${row.picture_url}`)
          return { error: opts.updateError ?? null }
        },
      }),
    }),
  }
  return { client: client as never, calls }
}

describe('profile picture', () => {
  const file = new File([new Uint8Array([1, 2, 3])], 'me.png', { type: 'image/png' })

  it('uploads under a new name, writes the row, and only then removes the old object', async () => {
    const f = fakeCloud({ current: 'https://cloud/public/account_image/acc_1-old.png?v=1' })
    const url = await uploadProfilePicture(f.client, 'acc_1', file)
    const name = url.split('/').pop()!
    expect(f.calls).toEqual(['read', `upload ${name}`, `update ${url}`, 'remove acc_1-old.png'])
  })

  it('keeps the old picture when the row cannot be written, and removes the new object', async () => {
    const f = fakeCloud({ current: 'https://cloud/public/account_image/acc_1-old.png', updateError: new Error('denied') })
    await expect(uploadProfilePicture(f.client, 'acc_1', file)).rejects.toThrow('denied')
    expect(f.calls.filter((c) => c.startsWith('remove'))).toHaveLength(1)
    expect(f.calls.at(-1)).not.toContain('acc_1-old.png')
  })

  it('a failed upload changes nothing', async () => {
    const f = fakeCloud({ current: 'https://cloud/public/account_image/acc_1-old.png', uploadError: new Error('too big') })
    await expect(uploadProfilePicture(f.client, 'acc_1', file)).rejects.toThrow('too big')
    expect(f.calls).toEqual(['read', expect.stringMatching(/^upload /)])
  })

  it('removal writes null first; with no picture it only writes null', async () => {
    const f = fakeCloud({ current: null })
    await removeProfilePicture(f.client, 'acc_1')
    expect(f.calls).toEqual(['read', 'update null'])
  })

  it('fails without a client or account', async () => {
    await expect(uploadProfilePicture(null, 'acc_1', file)).rejects.toThrow('Supabase not available')
    await expect(removeProfilePicture(fakeCloud().client, undefined)).rejects.toThrow('Supabase not available')
  })
})

describe('AccountMenu', () => {
  beforeEach(() => resetBackendClientForTests())
  // the workspace list loads on the switcher's first opening: compile it before the timed tests
  beforeAll(() => import('./WorkspaceSwitcher'), 60_000)
  beforeAll(() => {
    Element.prototype.scrollIntoView = () => {}
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver
  })

  const shell = { route: '/', locale: 'keys', frame: ShellFrame } as const

  function setup(locale: 'keys' | 'fr' = 'keys', isSpeaking = false) {
    const switches: unknown[] = []
    const creates: unknown[] = []
    const refetched: string[] = []
    server.use(
      http.post(`${BACKEND}/api/orvik/organisations/switch`, async ({ request }) => {
        switches.push(await request.json())
        return HttpResponse.json({})
      }),
      http.post(`${BACKEND}/api/orvik/organisations/create`, async ({ request }) => {
        creates.push(await request.json())
        return HttpResponse.json({})
      }),
      http.get(`${BACKEND}/conversations`, () => {
        refetched.push('conversations')
        return HttpResponse.json({ conversations: [] })
      }),
      http.get(`${BACKEND}/api/orvik/organisations`, () =>
        HttpResponse.json({
          organisations: [
            { id: 'acc_1', name: 'ada', picture_url: null },
            { id: 'org_1', name: 'Acme', picture_url: null },
          ],
          personal_account: { id: 'acc_1', name: 'ada', picture_url: null },
          active_org_id: 'acc_1',
        }),
      ),
      ...cloudHandlers(),
    )
    renderWithApp(<AccountMenu collapsed={false} isSpeaking={isSpeaking} stopSpeaking={() => {}} toggleSidebar={() => {}} />, { ...shell, locale })
    return { switches, creates, refetched }
  }

  it('switching to the active workspace sends nothing; another one switches and reads the data again', async () => {
    const s = setup()
    await userEvent.click(await screen.findByTestId('account-menu-trigger'))
    await userEvent.click(await screen.findByRole('button', { name: 'profile.workspace' }))
    await userEvent.click(await screen.findByRole('option', { name: 'profile.personal' }))
    expect(s.switches).toEqual([])
    await userEvent.click(screen.getByRole('button', { name: 'profile.workspace' }))
    const before = s.refetched.length
    await userEvent.click(await screen.findByRole('option', { name: /Acme/ }))
    await waitFor(() => expect(s.switches).toEqual([{ org_id: 'org_1' }]))
    expect(await screen.findByText('profile.orgSwitched')).toBeInTheDocument()
    await waitFor(() => expect(s.refetched.length).toBeGreaterThan(before))
  })

  it('keys the workspace data under the active id; after a switch the new workspace is read under its own', async () => {
    let active = 'acc_1'
    server.use(
      http.get(`${BACKEND}/api/orvik/organisations`, () =>
        HttpResponse.json({
          organisations: [{ id: 'org_1', name: 'Acme', picture_url: null }],
          personal_account: { id: 'acc_1', name: 'ada', picture_url: null },
          active_org_id: active,
        }),
      ),
      http.post(`${BACKEND}/api/orvik/organisations/switch`, async ({ request }) => {
        active = ((await request.json()) as { org_id: string }).org_id
        return HttpResponse.json({})
      }),
      http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ conversations: [{ id: `c_${active}`, title: active }] })),
      ...cloudHandlers(),
    )
    const { client } = renderWithApp(
      <AccountMenu collapsed={false} isSpeaking={false} stopSpeaking={() => {}} toggleSidebar={() => {}} />,
      shell,
    )
    const listOf = (ws: string) => client.getQueryData<{ id: string }[]>(['workspace', ws, 'conversations'])
    await waitFor(() => expect(listOf('acc_1')).toEqual([expect.objectContaining({ id: 'c_acc_1' })]))
    await userEvent.click(await screen.findByTestId('account-menu-trigger'))
    await userEvent.click(await screen.findByRole('button', { name: 'profile.workspace' }))
    await userEvent.click(await screen.findByRole('option', { name: /Acme/ }))
    await waitFor(() => expect(listOf('org_1')).toEqual([expect.objectContaining({ id: 'c_org_1' })]))
  })

  it('names its buttons and the themes in French', async () => {
    setup('fr', true)
    const user = userEvent.setup()
    expect(screen.getByRole('button', { name: 'Arrêter la lecture' })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Replier le menu' })).toBeInTheDocument()
    await user.click(screen.getByTestId('account-menu-trigger'))
    await user.click(await screen.findByRole('button', { name: 'Thème' }))
    expect((await screen.findAllByRole('menuitem')).map((item) => item.textContent)).toEqual(['Clair', 'Sombre', 'Système'])
  })

  it('creates a workspace with the trimmed name; blanks send nothing', async () => {
    const s = setup()
    await userEvent.click(await screen.findByTestId('account-menu-trigger'))
    await userEvent.click(await screen.findByRole('button', { name: 'profile.workspace' }))
    await userEvent.click(await screen.findByRole('option', { name: 'profile.createOrganisation' }))
    const input = await screen.findByPlaceholderText('profile.orgNamePlaceholder')
    await userEvent.type(input, '   {Enter}')
    expect(s.creates).toEqual([])
    await userEvent.type(input, ' Beta {Enter}')
    await waitFor(() => expect(s.creates).toEqual([{ name: 'Beta' }]))
    expect(await screen.findByText('profile.orgCreated')).toBeInTheDocument()
  })
})
