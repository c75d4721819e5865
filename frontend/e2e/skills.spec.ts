import type { Page } from '@playwright/test'
import { api } from './cloud'
import { expect, pageErrors, test } from './fixtures'
import type { Standin } from './standin'

interface Skill {
  skill_id: string
  title: string
  problem: string
  solution: string
  tags: string[]
  icon: string | null
}

async function clearSkills(standin: Standin) {
  for (const s of await api<Skill[]>(standin, 'GET', '/api/skills/learned')) await api(standin, 'DELETE', `/api/skills/learned/${s.skill_id}`)
}

async function openSkillsDialog(page: Page, standin: Standin) {
  await page.goto(standin.pageUrl)
  await expect(page.getByTestId('app-shell')).toBeVisible()
  await page.keyboard.press('Control+k')
  await page.getByRole('option', { name: 'Skills' }).click()
  const dialog = page.getByRole('dialog', { name: 'Skills' })
  await expect(dialog.getByTestId('skills-page')).toBeVisible()
  return dialog
}

test('skills: create with the editor, search, edit, delete', async ({ page, standin }) => {
  await clearSkills(standin)
  await api(standin, 'POST', '/api/test/agent/skill', {
    skill_id: 'docker-cache',
    title: 'Docker layer cache',
    problem: 'Builds are slow',
    solution: 'Enable BuildKit',
    tags: ['docker', 'ci'],
    category: 'performance',
    favicon_url: 'https://example.com/favicon.ico',
    times_used: 4,
  })
  const errors = pageErrors(page)
  const dialog = await openSkillsDialog(page, standin)
  await expect(dialog.getByTestId('skill-card')).toHaveCount(1)
  await expect(dialog.getByText('4× used')).toBeVisible()

  await dialog.getByRole('button', { name: 'New skill' }).click()
  const editor = page.getByTestId('skill-editor')
  await editor.getByPlaceholder('fix-nextjs-hydration').fill('Fix Hydration!')
  await expect(editor.getByPlaceholder('fix-nextjs-hydration')).toHaveValue('fixhydration')
  await editor.getByPlaceholder('Fix Next.js Hydration Mismatch').fill('Fix hydration')
  // "," commits a tag; the text left in the field is committed when the field loses the focus
  await editor.getByRole('textbox', { name: 'Tags' }).pressSequentially('react,ssr')
  const problem = editor.getByRole('textbox', { name: 'Problem' })
  await problem.fill('Markup differs')
  // bold on the selected word, then the preview, sanitised
  await problem.evaluate((el: HTMLTextAreaElement) => el.setSelectionRange(0, 6))
  await editor.getByRole('button', { name: 'Bold (Ctrl+B)' }).first().click()
  await expect(problem).toHaveValue('**Markup** differs')
  // the field takes the focus and the bold word's selection back on the next frame; typing elsewhere before that
  // frame would land in this field
  await expect(problem).toBeFocused()
  await expect.poll(() => problem.evaluate((el: HTMLTextAreaElement) => [el.selectionStart, el.selectionEnd])).toEqual([2, 8])
  await editor.getByRole('textbox', { name: 'Solution' }).fill('Render on the client <img src=x onerror="window.bad=1"> [docs](https://example.com)')
  await editor.getByTestId('markdown-field-Solution').getByRole('button', { name: 'Preview' }).click()
  const preview = editor.getByTestId('markdown-field-Solution').getByTestId('markdown-preview')
  await expect(preview.getByRole('link', { name: 'docs' })).toHaveAttribute('rel', 'noopener noreferrer')
  await expect(preview.locator('img')).toHaveCount(0)
  await editor.getByRole('button', { name: 'Create Skill' }).click()
  await expect(page.getByText('Skill created')).toBeVisible()
  await expect(editor).toBeHidden()
  await expect(dialog.getByTestId('skill-card')).toHaveCount(2)
  const created = (await api<Skill[]>(standin, 'GET', '/api/skills/learned')).find((s) => s.skill_id === 'fixhydration')
  expect(created).toMatchObject({ title: 'Fix hydration', problem: '**Markup** differs', tags: ['react', 'ssr'], icon: null })

  // the search applies after a pause, on titles, texts and tags
  await dialog.getByPlaceholder('Search skills…').fill('BUILDKIT')
  await expect(dialog.getByTestId('skill-card')).toHaveCount(1)
  await dialog.getByPlaceholder('Search skills…').fill('nothing like it')
  await dialog.getByRole('button', { name: 'Clear search' }).click()
  await expect(dialog.getByTestId('skill-card')).toHaveCount(2)

  await dialog.getByRole('button', { name: 'Fix hydration' }).click()
  await expect(editor.getByRole('heading', { name: 'Edit Skill' })).toBeVisible()
  await editor.getByPlaceholder('🔧').fill('🧪')
  await editor.getByPlaceholder('Fix Next.js Hydration Mismatch').fill('Fix hydration mismatch')
  await editor.getByRole('button', { name: 'Save Changes' }).click()
  await expect(page.getByText('Skill updated')).toBeVisible()
  await expect(dialog.getByRole('button', { name: 'Fix hydration mismatch' })).toBeVisible()
  expect((await api<Skill[]>(standin, 'GET', '/api/skills/learned')).find((s) => s.skill_id === 'fixhydration')?.icon).toBe('🧪')

  await dialog.getByRole('button', { name: 'Fix hydration mismatch' }).click()
  await editor.getByRole('button', { name: 'Delete' }).click()
  await editor.getByRole('button', { name: 'Confirm' }).click()
  await expect(page.getByText('Skill deleted')).toBeVisible()
  await expect(editor).toBeHidden()
  await expect(dialog.getByTestId('skill-card')).toHaveCount(1)
  await page.screenshot({ path: test.info().outputPath('skills-page.png') })
  expect(errors).toEqual([])
  expect(await page.evaluate(() => (window as unknown as { bad?: number }).bad)).toBeUndefined()
})

test('Escape closes the editor and the skills dialog together', async ({ page, standin }) => {
  await clearSkills(standin)
  const dialog = await openSkillsDialog(page, standin)
  await dialog.getByRole('button', { name: 'New skill' }).first().click()
  const editor = page.getByTestId('skill-editor')
  await editor.getByPlaceholder('Fix Next.js Hydration Mismatch').fill('Unsaved')
  await page.screenshot({ path: test.info().outputPath('skill-editor.png') })
  await page.keyboard.press('Escape')
  await expect(editor).toBeHidden()
  await expect(dialog).toBeHidden()
  expect(await api<Skill[]>(standin, 'GET', '/api/skills/learned')).toEqual([])
})
