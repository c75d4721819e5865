import { expect, test } from './fixtures'

// With the probe period of 15 s the badge needs two failed cycles and the overlay four.
test('the outage overlay appears while the stand-in is stopped and goes when it is back', async ({ page, standin }) => {
  test.setTimeout(360_000)
  await page.goto(standin.pageUrl)
  await expect(page.getByTestId('chat-page')).toBeVisible()

  // the page's files come from the stand-in: the toasts' library (loaded after the first paint) must be in first
  await expect(page.locator('html')).toHaveAttribute('data-toasts', 'loaded')
  await standin.stop()
  try {
    await expect(page.getByTestId('reconnecting-badge')).toContainText('Reconnecting — cannot reach 127.0.0.1', {
      timeout: 60_000,
    })
    await expect(page.getByTestId('outage-overlay')).toBeVisible({ timeout: 60_000 })
    await expect(page.getByTestId('outage-overlay')).toContainText('Reconnecting…')
    // a plain browser has no diagnostics export
    await expect(page.getByRole('button', { name: 'Export diagnostics' })).toHaveCount(0)
    // the page stays mounted under the overlay
    await expect(page.getByTestId('chat-page')).toBeAttached()
  } finally {
    await standin.start()
  }
  await expect(page.getByTestId('outage-overlay')).toHaveCount(0, { timeout: 30_000 })
  await expect(page.getByTestId('reconnecting-badge')).toHaveCount(0)
})

test('the splash holds the window until /health answers', async ({ page, standin }) => {
  const health = `${standin.apiUrl}/health`
  await page.route(health, (route) => route.abort('connectionrefused'))
  await page.goto(standin.pageUrl)
  await expect(page.getByTestId('splash')).toBeVisible()
  await expect(page.getByAltText('WYK').last()).toBeVisible()
  await page.waitForTimeout(1500)
  await expect(page.getByTestId('chat-page')).toHaveCount(0)
  await page.unroute(health)
  await expect(page.getByTestId('chat-page')).toBeVisible()
  await expect(page.getByTestId('splash')).toHaveCount(0)
})

test('with the event socket down, its pill sits 1 rem from the bottom-left corner of the window', async ({ page, standin }) => {
  await page.routeWebSocket(/\/ws(\?|$)/, (ws) => ws.close())
  await page.goto(standin.pageUrl)
  const pill = page.getByTestId('ws-disconnected')
  await expect(pill).toBeVisible({ timeout: 30_000 })
  const box = (await pill.boundingBox())!
  const viewport = page.viewportSize()!
  expect(box.x).toBe(16)
  expect(viewport.height - (box.y + box.height)).toBe(16)
})
