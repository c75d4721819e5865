import type { Page } from '@playwright/test'
import { api } from './cloud'
import { expect, pageErrors, test } from './fixtures'

/**
 * A desktop shell for the page, with the updater commands answering from the stand-in's test release:
 * the check reads its manifest, the download reads its package and reports progress as the shell's
 * updater does. `restart_app` is recorded and never returns (the real one ends the process).
 */
async function withDesktopShell(page: Page, apiUrl: string) {
  await page.addInitScript((backend: string) => {
    const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>()
    const fire = (event: string, payload: unknown) => {
      for (const h of listeners.get(event) ?? []) h({ event, payload })
    }
    const calls: string[] = []
    ;(window as unknown as { __shellCalls: string[] }).__shellCalls = calls
    let offered: { url: string } | null = null
    const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
      get_backend_url: () => backend,
      get_backend_token: () => 'e2e-token',
      get_app_version: () => '0.6.34',
      get_platform: () => 'linux',
      clear_webview_storage: () => null,
      read_backend_startup_error: () => null,
      append_probe_history: () => null,
      'plugin:updater|check': async () => {
        const res = await fetch(`${backend}/updates/updater.json`)
        if (res.status === 204) return null
        const m = await res.json()
        const parts = (v: string) => v.split('.').map(Number)
        const [a, b] = [parts(m.version), parts('0.6.34')]
        const newer = a[0] - b[0] || a[1] - b[1] || a[2] - b[2]
        if (newer <= 0) return null
        offered = m.platforms['linux-x86_64']
        return { version: m.version, currentVersion: '0.6.34', body: m.notes }
      },
      'plugin:updater|download_and_install': async () => {
        if (!offered) throw 'no update to download: check for updates first'
        const res = await fetch(offered.url)
        const bytes = (await res.arrayBuffer()).byteLength
        fire('updater:download-progress', { event: 'Started', data: { contentLength: bytes } })
        const step = Math.ceil(bytes / 8)
        for (let sent = 0; sent < bytes; sent += step) {
          await new Promise((r) => setTimeout(r, 150))
          fire('updater:download-progress', { event: 'Progress', data: { chunkLength: Math.min(step, bytes - sent) } })
        }
        fire('updater:download-progress', { event: 'Finished' })
        return null
      },
      restart_app: () => new Promise(() => {}),
    }
    ;(window as unknown as { __WYK__: unknown }).__WYK__ = {
      windowLabel: 'main',
      // A build configured with an update address offers the updater service.
      plugins: Object.freeze(['updater']),
      invoke: async (cmd: string, args?: Record<string, unknown>) => {
        calls.push(cmd)
        const answer = answers[cmd]
        if (!answer) throw `command ${cmd} not found`
        return answer(args ?? {})
      },
      listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
        if (!listeners.has(event)) listeners.set(event, new Set())
        listeners.get(event)!.add(handler)
        return () => listeners.get(event)?.delete(handler)
      },
      emit: async (event: string, payload?: unknown) => fire(event, payload),
      emitTo: async () => {},
    }
  }, apiUrl)
}

test.afterEach(async ({ standin }) => {
  await api(standin, 'POST', '/api/test/updates', { version: null })
})

test('a newer version is offered, downloads with progress and restarts the app', async ({ page, standin }) => {
  const errors = pageErrors(page)
  await api(standin, 'POST', '/api/test/updates', { version: '0.6.35' })
  await withDesktopShell(page, standin.apiUrl)
  await page.goto(standin.pageUrl)

  const banner = page.getByRole('status', { name: 'Application update' })
  await expect(banner).toContainText('Orvik 0.6.35 is available.')
  await banner.getByRole('button', { name: 'Download' }).click()
  await expect(banner).toContainText(/Downloading update\.\.\. (?:[1-9]\d?)%/)
  await expect(page.getByRole('progressbar')).toBeVisible()
  await expect(banner).toContainText('Orvik 0.6.35 is ready to install.')

  await banner.getByRole('button', { name: 'Restart & Update' }).click()
  await expect(page.getByText('Restarting...')).toBeVisible()
  await expect.poll(() => page.evaluate(() => (window as unknown as { __shellCalls: string[] }).__shellCalls)).toContain('restart_app')
  expect(errors).toEqual([])
})

test('"Later" hides the offer and no newer version shows nothing', async ({ page, standin }) => {
  await api(standin, 'POST', '/api/test/updates', { version: '0.6.35' })
  await withDesktopShell(page, standin.apiUrl)
  await page.goto(standin.pageUrl)
  const banner = page.getByRole('status', { name: 'Application update' })
  await banner.getByRole('button', { name: 'Later' }).click()
  await expect(banner).toHaveCount(0)

  await api(standin, 'POST', '/api/test/updates', { version: '0.6.34' })
  await page.reload()
  await expect(page.getByTestId('app-shell')).toBeVisible()
  await page.waitForTimeout(500)
  await expect(page.getByRole('status', { name: 'Application update' })).toHaveCount(0)
})
