import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { api } from './cloud'
import { expect, patchSettings, test } from './fixtures'

test('the composer opens the skills and contexts dialogs; attached contexts name the contexts button', async ({ page, standin }) => {
  const id = `chat-extras-ctx-${Date.now()}`
  await api(standin, 'POST', '/conversations', { id, title: 'With contexts', messages: [] })
  for (const name of ['Design notes', 'Brand']) {
    const ctx = await api<{ id: string }>(standin, 'POST', '/api/contexts', { name })
    await api(standin, 'POST', `/conversations/${id}/contexts/${ctx.id}`)
  }
  await page.goto(`${standin.pageUrl}chat/?c=${id}`)
  const contexts = page.getByTestId('composer-contexts')
  await expect(contexts).toHaveText('Design notes +1', { timeout: 30_000 })
  await contexts.click()
  await expect(page.getByTestId('contexts-dialog')).toBeVisible()
  await page.keyboard.press('Escape')
  await expect(page.getByTestId('contexts-dialog')).toHaveCount(0)

  const skills = page.getByTestId('composer-skills')
  await expect(skills).toHaveAttribute('aria-pressed', 'false')
  await skills.click()
  await expect(page.getByRole('dialog', { name: 'Skills' })).toBeVisible()
  await expect(skills).toHaveAttribute('aria-pressed', 'true')
  await page.keyboard.press('Escape')
  await expect(skills).toHaveAttribute('aria-pressed', 'false')
})

test('a project conversation shows the project\'s branch and changes, and its folder in the diff panel', async ({ page, standin }) => {
  const before = await api<{ workspace_dir?: string }>(standin, 'GET', '/settings')
  const workspace = realpathSync(mkdtempSync(path.join(tmpdir(), 'wyk-chat-project-')))
  const repo = path.join(workspace, 'projects', 'site') // projects live in the workspace's projects/
  mkdirSync(repo, { recursive: true })
  const git = (...args: string[]) => execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd: repo })
  git('init', '-q', '-b', 'trunk')
  writeFileSync(path.join(repo, 'index.html'), '<p>one</p>\n')
  git('add', '.')
  git('commit', '-q', '-m', 'first')
  writeFileSync(path.join(repo, 'index.html'), '<p>two</p>\n<p>three</p>\n')
  try {
    await patchSettings(standin, { workspace_dir: workspace })
    // a model is set up, so the header names it
    await api(standin, 'PUT', '/api-keys', { openai: 'sk-e2e', openai_base_url: 'http://127.0.0.1:9/v1', openai_model: 'e2e-model-with-a-long-name' })
    const id = `chat-extras-project-${Date.now()}`
    await api(standin, 'POST', '/conversations', { id, title: 'Site work', project_id: 'site', messages: [] })
    await page.setViewportSize({ width: 1400, height: 850 })
    await page.goto(`${standin.pageUrl}chat/?c=${id}`)
    const header = page.getByTestId('chat-header')
    await expect(header).toHaveAttribute('data-chat-type', 'code', { timeout: 30_000 })
    await expect(header.getByTestId('chat-git-branch')).toHaveText('trunk')
    await expect(header.getByTestId('chat-git-added')).toHaveText('+2')
    await expect(header.getByTestId('chat-git-removed')).toHaveText('−1')
    // the model badge shows its whole name, or nothing: never a name cut to a letter
    const badge = header.getByTestId('chat-model-badge')
    const clipped = () => badge.evaluate((el: HTMLElement) => el.offsetWidth > 0 && el.scrollWidth > el.clientWidth)
    await expect(badge).toBeVisible()
    expect(await clipped()).toBe(false)
    // the diff panel opens on the project's folder
    await header.getByRole('button', { name: 'View changes' }).last().click()
    const panel = page.getByTestId('diff-panel')
    await expect(panel.getByTestId('diff-panel-branch')).toHaveText('trunk')
    await expect(panel).toContainText(repo)
    await expect(panel.getByText('index.html')).toBeVisible()
    for (const width of [1400, 1200, 1100]) {
      await page.setViewportSize({ width, height: 850 })
      expect(await clipped(), `at ${width} px`).toBe(false)
    }
    await page.screenshot({ path: test.info().outputPath('project-header.png') })
  } finally {
    await api(standin, 'DELETE', '/api-keys/openai')
    await patchSettings(standin, { workspace_dir: before.workspace_dir ?? null })
    rmSync(workspace, { recursive: true, force: true })
  }
})

test('a plan written as text in the answer shows its card while the answer runs', async ({ page, standin }) => {
  const plan = 'Plan: Tidy up\n✓ 1. [done] Sort — quick\n◉ 2. [in_progress] Sweep'
  await api(standin, 'DELETE', '/api/test/chat/script')
  await api(standin, 'POST', '/api/test/chat/script', {
    scripts: [
      {
        steps: [
          { text: `Let me plan.\n📋 **wyk_plan**\n\`\`\`\n${plan}\n\`\`\`\n` },
          // the answer waits here, so the plan is seen while it runs
          { terminal_approval: { command: 'ls' }, wait_ms: 600000 },
          { text: 'Tidied.' },
        ],
      },
    ],
  })
  await page.goto(standin.pageUrl)
  const input = page.getByTestId('chat-input')
  await input.fill('tidy up')
  await input.press('Enter')
  const card = page.getByTestId('plan-card')
  await expect(card).toHaveAttribute('data-lifecycle', 'running', { timeout: 30_000 })
  await expect(card).toContainText('Tidy up')
  await expect(card.getByTestId('plan-progress')).toHaveText('1/2')
  await page.locator('[data-slot="tool-call-row"][data-state="approval"]').getByRole('button', { name: 'Approve' }).click()
  await expect(page.getByTestId('chat-message').nth(1)).toContainText('Tidied.')
  await expect(card).toHaveAttribute('data-lifecycle', 'stopped')
})

test('once the user agreed to discovery and kept facts in its review, the chat page has them scanned into an empty memory', async ({ page, standin }) => {
  await api(standin, 'POST', '/discover-user', { consent: true })
  await api(standin, 'POST', '/api/orvik/worker-memory/computer/scan', { keep: ['operating_system', 'memory'] })
  const computer = () => api<{ entries: { id: number; key: string }[] }>(standin, 'GET', '/api/orvik/worker-memory/computer')
  for (const e of (await computer()).entries) await api(standin, 'DELETE', `/api/orvik/worker-memory/computer/${e.id}`)
  const scan = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/api/orvik/worker-memory/computer/scan'))
  await page.goto(standin.pageUrl)
  await scan
  await expect.poll(async () => (await computer()).entries.map((e) => e.key), { timeout: 20_000 }).toContain('operating_system')
})

test('the artifact panel of a conversation closes when the user leaves the chat', async ({ page, standin }) => {
  const id = `chat-extras-artifact-${Date.now()}`
  const now = new Date().toISOString()
  const messages = [
    { id: 'u1', role: 'user', parts: [{ type: 'text', text: 'Make a page' }] },
    { id: 'a1', role: 'assistant', parts: [{ type: 'text', text: 'Here it is 🌐PREVIEW:/api/documents/preview/page.html🌐' }] },
  ]
  await api(standin, 'POST', '/conversations', { id, title: 'A page', messages, created_at: now, updated_at: now, wyk_activated: true })
  await page.setViewportSize({ width: 1400, height: 850 })
  await page.goto(`${standin.pageUrl}chat/?c=${id}`)
  const toggle = page.getByTestId('chat-header').getByRole('button', { name: 'Artifact panel' })
  await toggle.click({ timeout: 30_000 })
  await expect(page.locator('[data-slot="preview-panel"]')).toBeVisible()
  await page.getByRole('link', { name: 'Docs' }).click()
  await expect(page).toHaveURL(/\/docs/)
  await expect(page.locator('[data-slot="preview-panel"]')).toHaveCount(0)
  await page.goBack()
  await expect(toggle).toBeVisible()
  await expect(page.locator('[data-slot="preview-panel"]')).toHaveCount(0)
})
