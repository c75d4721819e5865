// Helpers for the tests that need the stand-in's cloud account: signing in and out, seeding data.
import type { Standin } from './standin'

export async function api<T = unknown>(standin: Standin, method: string, path: string, body?: unknown): Promise<T> {
  const res = await fetch(`${standin.apiUrl}${path}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  if (!res.ok) throw new Error(`${method} ${path} answered ${res.status}: ${await res.text()}`)
  const text = await res.text()
  return (text ? JSON.parse(text) : undefined) as T
}

/** Signs the stand-in in as that user (no browser round trip), onboarding done. */
export async function signedIn(standin: Standin, email = 'ada@example.com'): Promise<void> {
  await api(standin, 'POST', '/api/test/orvik/mfa', { code: null })
  await api(standin, 'POST', '/api/test/orvik/session', { email })
  await api(standin, 'PATCH', '/settings', { onboarding_complete: true, theme: null, language: null })
}

export async function signedOut(standin: Standin): Promise<void> {
  await api(standin, 'POST', '/api/orvik/disconnect')
  await api(standin, 'POST', '/api/test/orvik/mfa', { code: null })
  await api(standin, 'PATCH', '/settings', { onboarding_complete: true, theme: null, language: null })
}

/** Replaces the active workspace's conversations with these (newest first). */
export async function seedConversations(standin: Standin, titles: string[]): Promise<string[]> {
  await api(standin, 'DELETE', '/conversations')
  const ids: string[] = []
  const now = Date.now()
  for (const [i, title] of titles.entries()) {
    const id = `conv_e2e_${i}`
    const at = new Date(now - i * 60_000).toISOString()
    await api(standin, 'POST', '/conversations', { id, title, created_at: at, updated_at: at })
    ids.push(id)
  }
  return ids
}
