import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { api, signedIn } from './cloud'
import { expect, patchSettings, test } from './fixtures'

let ws = ''
let bare = ''

test.beforeEach(async ({ standin }) => {
  ws = mkdtempSync(path.join(tmpdir(), 'wyk-explorer-ws-'))
  writeFileSync(path.join(ws, 'readme.txt'), 'workspace notes\n')
  writeFileSync(path.join(ws, 'Scan.PDF'), '%PDF-1.4\n%%EOF\n')
  mkdirSync(path.join(ws, 'Plans'))
  await patchSettings(standin, { workspace_dir: ws })

  const projects = path.join(ws, 'projects')
  rmSync(projects, { recursive: true, force: true })
  const site = path.join(projects, 'site')
  mkdirSync(path.join(site, 'src'), { recursive: true })
  writeFileSync(path.join(site, 'index.html'), '<h1>Site</h1>\n')
  writeFileSync(path.join(site, 'vercel.json'), '{}\n')
  execFileSync('git', ['init', '-q', '-b', 'main'], { cwd: site })
  execFileSync('git', ['config', 'user.name', 'Ada'], { cwd: site })
  execFileSync('git', ['config', 'user.email', 'ada@example.com'], { cwd: site })
  execFileSync('git', ['remote', 'add', 'origin', 'https://github.com/ada/site.git'], { cwd: site })
  // pushes go to a local bare repository
  bare = mkdtempSync(path.join(tmpdir(), 'wyk-explorer-remote-'))
  execFileSync('git', ['init', '-q', '--bare', '-b', 'main', bare])
  execFileSync('git', ['remote', 'set-url', '--push', 'origin', bare], { cwd: site })
  mkdirSync(path.join(projects, 'tool'))
  writeFileSync(path.join(projects, 'tool', 'main.py'), 'print(1)\n')

  const slides = path.join(standin.dataDir, 'slides')
  rmSync(slides, { recursive: true, force: true })
  mkdirSync(slides)
  writeFileSync(path.join(slides, 'deck.html'), '<h1 id="t">Quarterly deck</h1><script>document.getElementById("t").textContent += " ran"</script>')
})

test.afterEach(async ({ standin }) => {
  await patchSettings(standin, { workspace_dir: null })
  rmSync(ws, { recursive: true, force: true })
  rmSync(bare, { recursive: true, force: true })
})

test('projects: cards, publishing outcomes, and browsing a project with its dialogs', async ({ page, standin }) => {
  await page.goto(`${standin.pageUrl}explore`)
  const site = page.getByTestId('project-site')
  await expect(site).toBeVisible()
  await expect(page.getByTestId('project-tool')).toBeVisible()
  await expect(page.getByRole('button', { name: /Projects\s*2/ })).toBeVisible()

  // Publishing: the remote and branch, no deployment yet; push and deploy report their outcome.
  const bar = site.getByTestId('publish-bar')
  await expect(bar.getByRole('link', { name: 'ada/site' })).toHaveAttribute('href', 'https://github.com/ada/site')
  await expect(bar).toContainText('main')
  await expect(bar).toContainText('not deployed')
  await expect(page.getByTestId('project-tool').getByTestId('publish-bar')).toHaveCount(0)
  await site.hover()
  await bar.getByRole('button', { name: 'push' }).click()
  await expect(bar.getByRole('status')).toHaveText('Pushed')
  expect(execFileSync('git', ['log', '-1', '--format=%s', 'main'], { cwd: bare }).toString()).toBe('Update from Explorer\n')
  await expect(page.getByRole('button', { name: 'Back', exact: true })).toHaveCount(0) // the card did not open
  await expect(bar.getByRole('status')).toHaveCount(0, { timeout: 5000 })
  // no hosting service is reachable from here: the deploy fails, says why, and nothing shows as deployed
  await bar.getByRole('button', { name: 'deploy' }).click()
  await expect(bar.getByRole('status')).toContainText('Deploy failed')
  await expect(bar.getByTestId('publish-reason')).toContainText('Deploying needs the Vercel service')
  await expect(bar).toContainText('not deployed')

  // Enter on a focused card opens the project's folder.
  await page.getByTestId('project-tool').focus()
  await page.keyboard.press('Enter')
  await expect(page.getByRole('navigation', { name: 'Breadcrumb' })).toContainText('tool')
  await page.getByRole('button', { name: 'main.py' }).click()
  const panel = page.getByTestId('preview-panel')
  await expect(panel).toContainText('print(1)')
  await expect(panel.getByTitle('Download')).toHaveCount(0)

  // New folder, rename, move into it, delete.
  await page.getByRole('button', { name: 'New folder' }).click()
  await page.getByPlaceholder('Folder name').fill('lib')
  await page.getByRole('button', { name: 'Create' }).click()
  await expect(page.getByRole('button', { name: 'lib' })).toBeVisible()

  const row = (name: string) => page.getByTestId('explore-row').filter({ hasText: name })
  await row('main.py').hover()
  await row('main.py').getByRole('button', { name: 'Actions' }).click()
  await page.getByRole('menuitem', { name: 'Rename' }).click()
  const rename = page.getByRole('dialog')
  await expect(rename.getByRole('button', { name: 'Rename' })).toBeDisabled()
  await rename.getByRole('textbox').fill('app.py')
  await rename.getByRole('button', { name: 'Rename' }).click()
  await expect(row('app.py')).toBeVisible()

  await row('app.py').hover()
  await row('app.py').getByRole('button', { name: 'Actions' }).click()
  await page.getByRole('menuitem', { name: 'Move' }).click()
  const picker = page.getByRole('dialog')
  await picker.getByRole('button', { name: 'tool' }).click()
  await picker.getByRole('button', { name: 'lib' }).click()
  await picker.getByRole('button', { name: 'Select this folder' }).click()
  await expect(row('app.py')).toHaveCount(0)

  await row('lib').hover()
  await row('lib').getByRole('button', { name: 'Actions' }).click()
  await page.getByRole('menuitem', { name: 'Delete' }).click()
  await expect(page.getByRole('dialog')).toContainText('Everything in the folder will be deleted.')
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click()
  await expect(page.getByText('Empty folder')).toBeVisible()

  await page.getByRole('button', { name: 'Back', exact: true }).click()
  await expect(page.getByTestId('project-site')).toBeVisible()
})

test('files and slides: the workspace top, search, and the sandboxed slide frame', async ({ page, standin }) => {
  await page.goto(`${standin.pageUrl}explore`)
  await page.getByRole('button', { name: 'Files', exact: true }).click()
  await expect(page.getByRole('button', { name: 'readme.txt' })).toBeVisible()
  // An upper-case PDF is drawn by the PDF viewer from the document preview, with its root; no text preview is
  // asked for it.
  let textPreviews = 0
  page.on('request', (r) => {
    if (r.url().includes('/explore/preview/')) textPreviews++
  })
  const fetched = page.waitForResponse((r) => /\/api\/documents\/preview\/Scan\.PDF\?root=workspace$/.test(r.url()))
  await page.getByRole('button', { name: 'Scan.PDF' }).click()
  expect((await fetched).status()).toBe(200)
  await expect(page.locator('[data-slot=pdf-viewer]')).toBeVisible()
  expect(textPreviews).toBe(0)
  await expect(page.getByTestId('preview-panel').getByTitle('Download')).toHaveCount(0)
  await page.getByRole('button', { name: 'Close preview' }).click()

  await page.getByPlaceholder('Search...').fill('plan')
  await expect(page.getByRole('button', { name: 'readme.txt' })).toHaveCount(0)
  await page.getByRole('button', { name: 'Plans' }).click()
  await expect(page.getByPlaceholder('Search...')).toHaveValue('')
  await expect(page.getByText('Empty folder')).toBeVisible()
  await page.getByRole('button', { name: 'Back', exact: true }).click()
  await expect(page.getByRole('button', { name: /^Projects/ })).toHaveAttribute('aria-pressed', 'true')

  await page.getByRole('button', { name: /Slides\s*1/ }).click()
  await page.getByRole('button', { name: 'deck.html' }).click()
  const frame = page.frameLocator('iframe[title="Slides preview"]')
  // drawn, its script not run
  await expect(frame.locator('#t')).toHaveText('Quarterly deck')
  await expect(page.locator('iframe[title="Slides preview"]')).toHaveAttribute('sandbox', '')
  // The download in the list and in the panel is the same address, which serves the slide.
  const panelHref = await page.getByTestId('preview-panel').getByTitle('Download').getAttribute('href')
  expect(panelHref).toContain('/api/documents/download/deck.html?root=slides')
  const res = await page.request.get(panelHref!)
  expect(await res.text()).toContain('Quarterly deck')
})

test('agents: list, expansion, editor limits, create, edit and delete', async ({ page, standin }) => {
  // the scheduled tasks are the recurring tasks the backend runs
  const made: string[] = []
  for (let i = 0; i < 7; i++) {
    const task = await api(standin, 'POST', '/api/recurring-tasks', {
      title: `Task ${i}`,
      // six of them on the same days, so one shows among the first five whatever today is (they come by next run)
      recurrence: i === 1 ? 'daily at 08:00' : 'mon, wed, fri at 09:00',
    })
    made.push((task as { id: string }).id)
  }
  await page.goto(`${standin.pageUrl}explore`)
  await page.getByRole('button', { name: /Agents/ }).click()
  const wyk = page.getByTestId('agent-wyk')
  await expect(wyk).toContainText('running')
  await expect(wyk).toContainText('All tools (')
  await wyk.hover()
  await expect(wyk.getByTitle('Edit agent')).toHaveCount(0)
  await wyk.getByText('WYK', { exact: true }).click()
  await expect(wyk).toContainText('Scheduled tasks (7)')
  await expect(wyk).toContainText('+2 more')
  await expect(wyk).toContainText('mon/wed/fri')

  await page.getByRole('button', { name: 'New Agent' }).click()
  const editor = page.getByRole('dialog', { name: 'New Agent' })
  await editor.getByLabel('Agent ID').fill('My Agent')
  await expect(editor.getByText('Lowercase letters, numbers, hyphens, underscores only (max 64)')).toBeVisible()
  await editor.getByLabel('Agent ID').fill('My-Agent')
  await expect(editor.getByLabel('Agent ID')).toHaveValue('my-agent')
  await editor.getByLabel('Name *').fill('Helper')
  await editor.getByLabel('Temperature').fill('0.75')
  let posted = false
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().includes('/api/agents')) posted = true
  })
  await editor.getByRole('button', { name: 'Create Agent' }).click()
  await expect(editor).toBeVisible()
  expect(posted).toBe(false)
  await editor.getByLabel('Temperature').fill('0.5')
  await editor.getByRole('button', { name: 'Create Agent' }).click()
  await expect(editor).toHaveCount(0)
  const mine = page.getByTestId('agent-my-agent')
  await expect(mine).toContainText('Helper')

  // Edit: the model cleared is saved as the default.
  await mine.hover()
  await mine.getByTitle('Edit agent').click()
  const edit = page.getByRole('dialog', { name: 'Edit Helper' })
  await edit.getByLabel('Model').fill('gpt-x')
  await edit.getByRole('button', { name: 'Save Changes' }).click()
  await expect(mine).toContainText('gpt-x')

  await mine.hover()
  await mine.getByTitle('Delete agent').click()
  await mine.getByRole('button', { name: 'Yes' }).click()
  await expect(mine).toHaveCount(0)
  for (const id of made) await api(standin, 'DELETE', `/api/recurring-tasks/${id}`)
})

test('explorer contacts: signed in only, server search, an emptied field is left out of the save, delete', async ({ page, standin }) => {
  await signedIn(standin, 'explorer-contacts@example.com') // an account of its own: its CRM starts empty
  await api(standin, 'POST', '/api/test/orvik/contacts', [
    { name: 'Grace Hopper', email: 'grace@navy.mil', enterprise: 'Navy' },
    { first_name: 'Ann', last_name: 'Lee', phone: '+33 1', linkedin: 'https://linkedin.com/in/ann' },
    { email: 'solo@x.io' },
  ])
  await page.goto(`${standin.pageUrl}explore`)
  await page.getByRole('button', { name: /Contacts\s*\d/ }).click()
  const cards = page.getByTestId('explorer-contact')
  await expect(cards).toHaveCount(3)
  await expect(cards.filter({ hasText: 'solo@x.io' })).toContainText('No name')

  await page.getByPlaceholder('Search...').fill('navy')
  await expect(cards).toHaveCount(1)
  await page.getByPlaceholder('Search...').fill('')

  const ann = cards.filter({ hasText: 'Ann Lee' })
  await ann.hover()
  await ann.getByTitle('Edit').click()
  const editor = page.getByRole('dialog', { name: 'Edit contact' })
  await expect(editor.getByLabel('LinkedIn')).toHaveValue('https://linkedin.com/in/ann')
  await editor.getByLabel('Phone').fill('')
  await editor.getByRole('button', { name: 'Save' }).click()
  await expect(editor).toHaveCount(0)
  await expect(ann).toContainText('+33 1') // empty fields are not sent, so the stored phone stays

  await page.getByRole('button', { name: 'New contact' }).click()
  const create = page.getByRole('dialog', { name: 'New contact' })
  await create.getByLabel('Phone').fill('+1 555')
  await expect(create.getByRole('button', { name: 'Create' })).toBeDisabled()
  await create.getByLabel('First name').fill('Zed')
  await create.getByRole('button', { name: 'Create' }).click()
  await expect(cards.filter({ hasText: 'Zed' })).toBeVisible()

  const zed = cards.filter({ hasText: 'Zed' })
  await zed.hover()
  await zed.getByTitle('Delete').click()
  await zed.getByRole('button', { name: 'Yes' }).click()
  await expect(zed).toHaveCount(0)
})

test('contacts page: pages of 24, search, company filter, table sorting, copy, create, edit and delete', async ({ page, standin, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'])
  await signedIn(standin, 'contacts-page@example.com')
  await api(
    standin,
    'POST',
    '/api/test/orvik/contacts',
    Array.from({ length: 30 }, (_, i) => ({
      first_name: `P${String(i).padStart(2, '0')}`,
      last_name: 'Doe',
      email: `p${i}@x.io`,
      enterprise: i < 3 ? 'Acme' : 'Beta',
      phone: '+33 1',
    })),
  )
  await page.goto(`${standin.pageUrl}explore`)
  await page.getByRole('button', { name: /^Memory/ }).click()
  await page.getByRole('button', { name: /^Contacts$/ }).last().click()
  await expect(page.getByText('30 contacts from your Orvik CRM')).toBeVisible()
  const cards = page.getByTestId('contact-card')
  await expect(cards).toHaveCount(24)
  await page.getByRole('button', { name: 'Next page' }).click()
  await expect(cards).toHaveCount(6)

  // Copy e-mail: the clipboard holds the address and the tooltip says so.
  await cards.first().hover()
  await cards.first().getByRole('button', { name: 'Copy email' }).click()
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('p24@x.io')

  // The search returns to page 1; the company filter narrows and names the company.
  await page.getByPlaceholder('Search contacts...').fill('p0')
  await expect(page.getByText(/^\d+ contacts? from your Orvik CRM/)).toHaveText('10 contacts from your Orvik CRM')
  await page.getByPlaceholder('Search contacts...').fill('')
  await expect(page.getByText('30 contacts from your Orvik CRM')).toBeVisible()
  await page.getByRole('combobox', { name: 'Company' }).click()
  await page.getByRole('option', { name: 'Acme' }).click()
  await expect(page.getByText('3 contacts at Acme')).toBeVisible()

  // Table view: a click on Name reverses the order.
  await page.getByRole('button', { name: 'Table view' }).click()
  const rows = page.getByTestId('contact-row')
  await expect(rows.first()).toContainText('P00 Doe')
  await page.getByRole('button', { name: 'Name' }).click()
  await expect(rows.first()).toContainText('P02 Doe')

  // Edit: an emptied field is left out of the save, so it keeps its stored value; create; delete after confirmation.
  await rows.first().hover()
  await rows.first().getByRole('button', { name: 'Edit' }).click()
  const dialog = page.getByRole('dialog', { name: 'Edit contact' })
  await dialog.getByLabel('Job title').fill('CTO')
  await dialog.getByLabel('Email').fill('')
  await dialog.getByRole('button', { name: 'Update' }).click()
  await expect(dialog).toHaveCount(0)
  await expect(rows.first()).toContainText('CTO')
  await expect(rows.first()).toContainText('p2@x.io')

  await rows.first().hover()
  await rows.first().getByRole('button', { name: 'Delete' }).click()
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click()
  await expect(page.getByText('2 contacts at Acme')).toBeVisible()

  await page.getByRole('button', { name: 'Add' }).click()
  const create = page.getByRole('dialog', { name: 'New contact' })
  await create.getByLabel('First name').fill('Zoe')
  await create.getByLabel('Company').fill('Acme')
  await create.getByRole('button', { name: 'Create' }).click()
  await expect(page.getByText('3 contacts at Acme')).toBeVisible()
})

test('the sidebar\'s "New folder" of a conversation makes a project the explorer lists', async ({ page, standin }) => {
  const id = `explorer-new-project-${Date.now()}`
  await api(standin, 'POST', '/conversations', { id, title: 'Plan the launch', messages: [] })
  await page.goto(`${standin.pageUrl}chat/`)
  // the sidebar's row (the welcome screen's resume card names the conversation too)
  const row = page.locator(`[data-testid="conversation-row"][data-conversation-id="${id}"]`)
  await row.hover()
  await row.getByRole('button', { name: 'Move to project…' }).click()
  await page.getByPlaceholder('New folder…').fill('Launch')
  await page.getByPlaceholder('New folder…').press('Enter')
  await expect.poll(() => existsSync(path.join(ws, 'projects', 'Launch'))).toBe(true)
  await page.goto(`${standin.pageUrl}explore`)
  await expect(page.getByTestId('project-Launch')).toBeVisible()
  await api(standin, 'DELETE', `/conversations/${id}`)
})
