import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers } from '@/test/cloud'
import { renderHookWithApp } from '@/test/render'
import { server } from '@/test/server'
import { useCloudClient, useCloudForAction } from './authQueries'

describe('the data-service client for an action', () => {
  beforeEach(() => {
    resetBackendClientForTests()
    server.use(...cloudHandlers())
  })

  it('is there at once, while the client the page renders with is still loading', async () => {
    const { result } = renderHookWithApp(() => ({ rendered: useCloudClient(), forAction: useCloudForAction() }))
    expect(result.current.rendered).toBeNull()
    const { client: cloud, config } = await result.current.forAction()
    expect(cloud).not.toBeNull()
    expect(config?.account_id).toBe('acc_1')
    // live channels join with the user's token, not the public key
    await vi.waitFor(() => expect(cloud?.realtime.accessTokenValue).toBe(config?.access_token))
    expect(config?.access_token).not.toBe(config?.anon_key)
  })
})
