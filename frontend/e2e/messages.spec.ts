import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { expect, pageErrors, test } from './fixtures'

// The development gallery renders every tool state from fixtures (build with VITE_WYK_DEV_GALLERY=1).
test.describe('message view gallery', () => {
  test.beforeEach(async ({ standin }) => {
    const docs = path.join(standin.dataDir, 'documents')
    mkdirSync(docs, { recursive: true })
    writeFileSync(path.join(docs, 'gallery-report.html'), '<!DOCTYPE html><h1 id="r">Report body</h1><script>document.getElementById("r").dataset.ran = "yes"</script>')
  })

  test('each tool state and result form renders, and the handlers get their answers', async ({ page, standin }) => {
    const errors = pageErrors(page)
    await page.goto(`${standin.pageUrl}dev/gallery`)
    const gallery = page.getByTestId('gallery')
    const events = page.getByTestId('gallery-events')

    // group, progress, running, failed, finished, unknown tool, approval
    await expect(gallery.getByText('3× Read File')).toBeVisible()
    await expect(gallery.locator('[data-slot="tool-call-row"][data-tool="read_file"][data-state="running"]')).toHaveCount(1)
    // a running row's label sweeps in its own colour: a transparent colour would leave the sweep, and the label, empty
    const sweep = gallery.locator('[data-slot="tool-call-row"][data-tool="read_file"][data-state="running"] .tool-shimmer')
    expect(await sweep.evaluate((el) => getComputedStyle(el).color)).not.toMatch(/^rgba\(0, 0, 0, 0\)$|^transparent$/)
    await expect(gallery.locator('[data-slot="tool-call-row"][data-tool="grep"][data-state="running"]')).toContainText('/TODO/ (*.ts)')
    const failed = gallery.locator('[data-slot="tool-call-row"][data-tool="web_fetch"]')
    await expect(failed).toHaveAttribute('data-state', 'error')
    await failed.getByRole('button').first().click()
    await expect(failed.getByText('Error: boom')).toBeVisible()
    await expect(gallery.getByText('Mcp Fetch Page')).toBeVisible()
    await expect(gallery.getByRole('button', { name: 'Approve' })).toHaveCount(1)
    await expect(gallery.getByText('approval', { exact: true })).toBeVisible()
    await gallery.getByRole('button', { name: 'Approve' }).click()
    await expect(gallery.getByRole('button', { name: 'Approving...' })).toBeDisabled()
    await expect(gallery.getByRole('button', { name: 'Reject' })).toBeDisabled()
    await expect(events).toContainText('approve ap_rm')

    // highlighted terminal output, with line numbers
    const terminal = gallery.locator('[data-slot="tool-call-row"][data-tool="execute_terminal"][data-state="done"]')
    await terminal.getByRole('button').first().click()
    const output = terminal.locator('[data-slot="tool-output"][data-highlighted]')
    // the highlighter and its grammars load on first use: give a busy machine time
    await expect(output).toBeVisible({ timeout: 30_000 })
    await expect(output.locator('span[style*="color"]').first()).toBeVisible()
    await expect(output.locator('[data-slot="code-lines"][data-numbered] > div')).toHaveCount(4)
    const numbers = await output.locator('[data-slot="code-lines"] > div').evaluateAll((rows) => rows.map((r) => getComputedStyle(r, '::before').content))
    expect(numbers).toEqual(Array(4).fill('counter(code-line)'))

    // cards
    await expect(gallery.locator('[data-slot="batch-card"]')).toContainText('Read File')
    await expect(gallery.locator('[data-slot="batch-card"]')).toContainText('1 failed')
    await expect(gallery.getByText('2 skills found')).toBeVisible()
    const doc = gallery.locator('[data-slot="document-card"]').first()
    await expect(doc).toContainText('Quarterly report.pdf')
    await expect(doc.getByRole('button', { name: 'Open' })).toHaveCount(0)
    await expect(gallery.locator('[data-slot="tool-audio"]')).toBeVisible()
    await expect(gallery.locator('img[alt="Image 1"]')).toBeVisible()
    await expect(gallery.locator('[data-slot="skill-learned-card"]')).toContainText('Fix flaky port binding')
    await expect(gallery.getByText('Kelmo parle')).toBeVisible()
    await expect(gallery.getByText('Reasoning')).toBeVisible()

    // questions form
    const form = gallery.locator('[data-slot="user-input-form"]')
    await expect(form).toContainText('1 / 3')
    await form.getByRole('button', { name: 'Red' }).click()
    await form.getByPlaceholder('Type your answer...').fill('nothing')
    await form.getByRole('button', { name: 'Review' }).click()
    await form.getByRole('button', { name: 'Submit' }).click()
    await expect(events).toContainText("User's answers:\n- Which colour?: Red\n- Anything else?: nothing")
    await expect(gallery.locator('[data-slot="answered-questions"]').filter({ hasText: 'nothing' })).toBeVisible()
    await expect(gallery.locator('[data-slot="answered-questions"]').filter({ hasText: 'Blue' })).toBeVisible()
    await gallery.getByRole('button', { name: 'Yes' }).click()
    await expect(events).toContainText('choice Yes')

    await page.screenshot({ path: process.env.WYK_SHOT ?? test.info().outputPath('gallery.png'), fullPage: true })
    expect(errors).toEqual([])
  })

  test('a long code answer is tokenized in one worker, only near the visible area, and shows coloured tokens', async ({ page, standin }) => {
    const errors = pageErrors(page)
    const workers: string[] = []
    page.on('worker', (w) => workers.push(w.url()))
    await page.goto(`${standin.pageUrl}dev/gallery?bench=code200`)
    const blocks = page.getByTestId('gallery-bench').locator('[data-slot="tool-output"]')
    // blocks further down are added frame by frame, and the highlighter loads on first use: give a
    // busy machine time
    await expect(blocks).toHaveCount(200, { timeout: 30_000 })
    await expect(blocks.first()).toHaveAttribute('data-highlighted', 'worker', { timeout: 30_000 })
    await expect(blocks.nth(1)).toHaveAttribute('data-highlighted', 'worker')
    const colours = await blocks.nth(1).locator('span[style*="color"]').evaluateAll((spans) => new Set(spans.map((s) => getComputedStyle(s).color)).size)
    expect(colours).toBeGreaterThanOrEqual(3)
    await expect(blocks.last()).not.toHaveAttribute('data-highlighted')
    await blocks.last().scrollIntoViewIfNeeded()
    await expect(blocks.last()).toHaveAttribute('data-highlighted', 'worker')
    await expect(blocks.last().locator('span[style*="color"]').first()).toBeVisible()
    expect(workers).toHaveLength(1)
    expect(errors).toEqual([])
  })

  test('the canvas draws agent HTML in an isolated frame without running or loading anything, and pages through slides', async ({ page, standin }) => {
    // what the page asked of the outside address, and how each ended ("csp": refused before it was sent)
    const outside: string[] = []
    page.on('requestfinished', (r) => r.url().startsWith('http://127.0.0.1:9/') && outside.push('sent'))
    page.on('requestfailed', (r) => r.url().startsWith('http://127.0.0.1:9/') && outside.push(r.failure()?.errorText ?? ''))
    await page.goto(`${standin.pageUrl}dev/gallery`)
    await page.getByRole('button', { name: 'Open canvas' }).click()
    const frame = page.locator('iframe[title="Canvas"]')
    await expect(frame).toHaveAttribute('sandbox', '')
    // a document of its own from the backend, addressed without the token
    await expect(frame).toHaveAttribute('src', /^http:\/\/127\.0\.0\.1:18741\/api\/canvas\/pages\/[0-9a-f]{32}$/)
    const inner = page.frameLocator('iframe[title="Canvas"]')
    await expect(inner.locator('h1')).toHaveText('Agent page')
    // its picture from outside was never asked for, and its script never ran
    await expect(inner.locator('#pixel')).toHaveJSProperty('naturalWidth', 0)
    await expect(inner.locator('h1')).toHaveText('Agent page')
    expect(outside.filter((how) => how !== 'csp')).toEqual([])

    await page.getByRole('button', { name: 'Open slides' }).click()
    await expect(inner.locator('h1')).toHaveText('Results <b>Q3</b>')
    await expect(page.locator('[data-slot="slide-position"]')).toHaveText('1/2')
    await expect(page.getByRole('button', { name: 'Previous slide' })).toBeDisabled()
    await page.keyboard.press('ArrowRight')
    await expect(page.locator('[data-slot="slide-position"]')).toHaveText('2/2')
    await expect(page.getByRole('button', { name: 'Next slide' })).toBeDisabled()
    await page.getByRole('button', { name: 'Fullscreen' }).click()
    await page.keyboard.press('Escape')
    await expect(page.locator('[data-slot="canvas-panel"]')).toBeVisible()
    await page.getByRole('button', { name: 'Close canvas' }).click()
    await expect(page.locator('[data-slot="canvas-panel"]')).toHaveCount(0)
  })

  test('a document preview opens sandboxed, downloads into the export folder, and keeps versions', async ({ page, standin }) => {
    const direct = await fetch(`${standin.apiUrl}/api/documents/preview/gallery-report.html`)
    expect(direct.headers.get('content-security-policy')).toBe('sandbox')
    await page.goto(`${standin.pageUrl}dev/gallery`)
    await page.locator('[data-slot="document-card"]').first().getByRole('button', { name: 'Preview' }).click()
    const panel = page.locator('[data-slot="preview-panel"]')
    await expect(panel.locator('[data-slot="preview-name"]')).toHaveText('gallery-report.html')
    const frame = panel.locator('iframe[title="Artifact preview"]')
    await expect(frame).toHaveAttribute('sandbox', '')
    await expect(page.frameLocator('iframe[title="Artifact preview"]').locator('#r')).toHaveText('Report body')
    await panel.getByRole('button', { name: 'Zoom out' }).click()
    await expect(panel.locator('[data-slot="zoom"]')).toHaveText('75%')
    await panel.getByRole('button', { name: 'Code' }).click()
    await expect(panel.getByText('<h1 id="r">Report body</h1>', { exact: false })).toBeVisible()
    await panel.getByRole('button', { name: 'Download' }).click()
    await expect(page.getByText(path.join(standin.dataDir, 'exports', 'gallery-report.html'))).toBeVisible()
    await page.getByRole('button', { name: 'Open preview' }).click()
    await expect(panel.locator('[data-slot="versions"]')).toContainText('v2')
    await expect(panel.getByRole('button', { name: 'v1' })).toBeVisible()
  })
})
