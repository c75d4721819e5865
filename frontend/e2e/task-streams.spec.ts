import { api } from './cloud'
import { expect, test } from './fixtures'

test('a routine that runs shows its stream in the main window until dismissed', async ({ page, standin }) => {
  await page.goto(`${standin.pageUrl}chat`)
  await expect(page.getByTestId('chat-input')).toBeVisible({ timeout: 20_000 })
  const task = await api<{ id: string }>(standin, 'POST', '/api/recurring-tasks', {
    title: 'Stream check',
    recurrence: 'every day at 09:00',
  })
  await api(standin, 'POST', `/api/test/recurring-tasks/${task.id}/due`, {})

  // No model is configured on the stand-in: the run fails and says why.
  const card = page.getByTestId('task-stream').filter({ hasText: 'Stream check' })
  await expect(card).toHaveAttribute('data-status', 'error', { timeout: 20_000 })
  await expect(card.getByTestId('task-stream-text')).toContainText('No model configured')
  await expect(card.getByRole('status')).toHaveText('Failed')
  await page.screenshot({ path: test.info().outputPath('task-streams.png') })

  await card.getByRole('button', { name: 'Dismiss' }).click()
  await expect(card).toHaveCount(0)
  await api(standin, 'DELETE', `/api/recurring-tasks/${task.id}`)
})
