import { api } from './cloud'
import { expect, test } from './fixtures'

interface Task {
  id: string
}

test('a routine is created, paused, resumed, fires at its time and is deleted', async ({ page, standin }) => {
  await page.goto(`${standin.pageUrl}tasks`)
  await expect(page.getByText('No routines yet')).toBeVisible({ timeout: 20_000 })

  await page.getByRole('button', { name: 'New Routine' }).click()
  const create = page.getByRole('button', { name: 'Create', exact: true })
  await page.getByPlaceholder('Title').fill('   ')
  await page.getByPlaceholder(/^Recurrence/).fill('weekdays at 14:00')
  await expect(create).toBeDisabled()
  await page.getByPlaceholder('Title').fill('Inbox digest')
  await page.getByPlaceholder('Description (what should be done)').fill('Sum up the unread mail')
  await page.getByRole('tab', { name: 'high' }).click()
  await create.click()
  await expect(page.getByText('Routine created')).toBeVisible()

  const row = page.getByTestId('task-row')
  await expect(row).toContainText('weekdays at 14:00')
  await expect(row.getByTestId('task-priority')).toHaveText('high')
  await expect(page.getByTestId('task-count')).toHaveText('1')

  await row.getByRole('button', { name: 'Pause' }).click()
  await expect(page.getByText('Routine paused')).toBeVisible()
  await expect(row.getByTestId('task-title')).toHaveClass(/line-through/)
  await row.getByRole('button', { name: 'Resume' }).click()
  await expect(page.getByText('Routine resumed')).toBeVisible()
  await expect(row.getByTestId('task-title')).not.toHaveClass(/line-through/)

  // The stand-in's timer fires it; the page shows the run in the history.
  const [task] = (await api<{ tasks: Task[] }>(standin, 'GET', '/api/recurring-tasks')).tasks
  await row.getByTestId('task-title').click()
  await expect(row.getByText('No executions yet.')).toBeVisible()
  await api(standin, 'POST', `/api/test/recurring-tasks/${task.id}/due`, {})
  await expect.poll(async () => (await api<{ history: unknown[] }>(standin, 'GET', `/api/recurring-tasks/${task.id}/history`)).history.length).toBe(1)
  await page.reload()
  await page.getByTestId('task-title').click()
  await expect(page.getByTestId('execution')).toContainText('No model configured')
  await page.screenshot({ path: 'test-results/tasks-page.png' })

  await page.getByRole('button', { name: 'Delete' }).click()
  await expect(page.getByText('Delete this routine?')).toBeVisible()
  await page.getByRole('button', { name: 'Delete' }).last().click()
  await expect(page.getByText('Routine deleted')).toBeVisible()
  await expect(page.getByText('No routines yet')).toBeVisible()
})
