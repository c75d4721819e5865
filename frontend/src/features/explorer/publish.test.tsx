import { act, fireEvent, screen, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { renderWithApp, testQueryClient } from '@/test/render'
import { ProjectPublishBar } from './ProjectGrid'

function backend(status: unknown, push: { status: number; body: unknown }) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL) => {
      const url = String(input)
      const [code, body] = url.endsWith('/status') ? [200, status] : [push.status, push.body]
      return new Response(JSON.stringify(body), { status: code, headers: { 'Content-Type': 'application/json' } })
    }),
  )
  return { client: testQueryClient() } as const
}

afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

const status = (githubUrl: string, latestUrl: string) => ({
  github_configured: true,
  vercel_configured: true,
  github: { has_remote: true, remote_slug: 'ada/site', github_url: githubUrl, default_branch: 'main' },
  vercel: { has_deployment: true, latest_state: 'BUILDING', latest_url: latestUrl },
})

describe('ProjectPublishBar', () => {
  it.each([
    ['https://github.com/ada/site', 'https://site.vercel.app', 2],
    ['javascript:alert(1)', 'data:text/html,x', 0],
  ])('links only web addresses (%s)', async (gh, vc, links) => {
    renderWithApp(<ProjectPublishBar projectName="site" />, backend(status(gh, vc), { status: 200, body: {} }))
    expect(await screen.findByText('ada/site')).toBeInTheDocument()
    expect(screen.getByText('building')).toBeInTheDocument()
    expect(screen.queryAllByRole('link')).toHaveLength(links)
  })

  it.each([
    [{ status: 200, body: { success: true } }, 'Pushed'],
    [{ status: 200, body: { success: false } }, 'Push failed'],
    [{ status: 500, body: { detail: 'boom' } }, 'Push failed'],
  ])('push answer %j reads %s for 3 s', async (answer, text) => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    renderWithApp(<ProjectPublishBar projectName="site" />, backend(status('', ''), answer))
    fireEvent.click(await screen.findByRole('button', { name: 'push' }))
    expect(await screen.findByRole('status')).toHaveTextContent(text)
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2500)
    })
    expect(screen.getByRole('status')).toHaveTextContent(text)
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500)
    })
    await waitFor(() => expect(screen.queryByText(text)).toBeNull())
  })

  it('pushes with the same commit message whatever the language', async () => {
    const env = backend(status('', ''), { status: 200, body: { success: true } })
    renderWithApp(<ProjectPublishBar projectName="site" />, { ...env, locale: 'fr' })
    fireEvent.click(await screen.findByRole('button', { name: 'envoyer' }))
    const fetchMock = vi.mocked(fetch)
    await waitFor(() => expect(fetchMock.mock.calls.some(([, init]) => init?.method === 'POST')).toBe(true))
    const [, init] = fetchMock.mock.calls.find(([, init]) => init?.method === 'POST')!
    expect(JSON.parse(String(init?.body))).toMatchObject({ message: 'Update from Explorer' })
  })

  it('a refusal that says why shows the reason under the failure, long enough to read', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const reason = 'Deploying needs the Vercel service, which this backend cannot reach'
    renderWithApp(<ProjectPublishBar projectName="site" />, backend(status('', ''), { status: 200, body: { success: false, error: reason } }))
    fireEvent.click(await screen.findByRole('button', { name: 'deploy' }))
    expect(await screen.findByRole('status')).toHaveTextContent('Deploy failed')
    expect(screen.getByTestId('publish-reason')).toHaveTextContent(reason)
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000)
    })
    expect(screen.getByTestId('publish-reason')).toBeInTheDocument()
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5500)
    })
    await waitFor(() => expect(screen.queryByTestId('publish-reason')).toBeNull())
  })
})
