import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { test as base, type Page } from '@playwright/test'
import { api, signedIn } from './cloud'
import { Standin } from './standin'

// Every test starts signed in to the stand-in's cloud account (tests of the sign-in sign out first).
export const test = base.extend<{ signedInUser: void }, { standin: Standin }>({
  signedInUser: [
    async ({ standin }, use) => {
      await signedIn(standin)
      await use()
    },
    { auto: true },
  ],
  standin: [
    async ({}, use) => {
      const standin = new Standin()
      await standin.start()
      await use(standin)
      await standin.dispose()
    },
    { scope: 'worker' },
  ],
})

export { expect } from '@playwright/test'

/** PATCHes the stand-in's settings object from the test side. */
export async function patchSettings(standin: Standin, fields: Record<string, unknown>): Promise<void> {
  const res = await fetch(`${standin.apiUrl}/settings`, {
    method: 'PATCH',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(fields),
  })
  if (!res.ok) throw new Error(`PATCH /settings answered ${res.status}: ${await res.text()}`)
}

/**
 * Gives each test of the file a new workspace folder (named from `prefix`), filled by `fill` and set as the
 * stand-in's workspace with the default file access; after the test both settings go back and the folder
 * goes. Returns the current test's folder.
 */
export function temporaryWorkspace(prefix: string, fill: (ws: string) => void): () => string {
  let ws = ''
  test.beforeEach(async ({ standin }) => {
    ws = mkdtempSync(path.join(tmpdir(), prefix))
    fill(ws)
    await patchSettings(standin, { workspace_dir: ws, filesystem_mode: null })
  })
  test.afterEach(async ({ standin }) => {
    await patchSettings(standin, { workspace_dir: null, filesystem_mode: null })
    rmSync(ws, { recursive: true, force: true })
  })
  return () => ws
}

/** Lets the stand-in read the folder, keeping the folders other tests allowed. */
export async function allowFolder(standin: Standin, folder: string): Promise<void> {
  // the settings answer the folders as comma-joined text
  const settings = await api<{ extra_allowed_directories?: string | null }>(standin, 'GET', '/settings')
  const extra = (settings.extra_allowed_directories ?? '').split(',').map((f) => f.trim()).filter(Boolean)
  await patchSettings(standin, { extra_allowed_directories: [...extra, folder] })
}

/** Collects the page's uncaught errors so a test can assert there were none. */
export function pageErrors(page: Page): Error[] {
  const errors: Error[] = []
  page.on('pageerror', (e) => errors.push(e))
  return errors
}
