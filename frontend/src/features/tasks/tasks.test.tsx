import { act, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { describe, expect, it, vi } from 'vitest'
import { englishShown } from '@/test/english'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { DUE_REFRESH_MS, executionTone, priorityTone, scheduleText, type RecurringTask } from './api'
import TasksPage from './TasksPage'

const task = (fields: Partial<RecurringTask>): RecurringTask => ({
  id: 't1',
  title: 'Digest',
  description: '',
  priority: 'low',
  recurrence: 'daily at 09:00',
  recurrence_rule: 'FREQ=DAILY;BYHOUR=9;BYMINUTE=0',
  enabled: true,
  ...fields,
})

describe('routine records', () => {
  it.each([
    [{ recurrence: 'weekdays at 14:00' }, 'weekdays at 14:00'],
    [{ recurrence: '' }, 'FREQ=DAILY;BYHOUR=9;BYMINUTE=0'],
  ])('schedule of %j reads %j', (fields, text) => {
    expect(scheduleText(task(fields))).toBe(text)
  })

  it.each([
    ['high', 'text-destructive'],
    ['medium', 'text-warning'],
    ['low', 'text-success'],
    ['urgent', 'text-success'],
  ])('priority %s is coloured %s', (priority, tone) => {
    expect(priorityTone(priority)).toBe(tone)
  })

  it.each([
    ['completed', 'text-success'],
    ['failed', 'text-destructive'],
    ['running', 'text-info'],
    ['queued', ''],
  ])('execution %s', (status, tone) => {
    expect(executionTone(status)).toContain(tone)
  })
})

describe('routines page', () => {
  it('asks for a history only when its row opens', async () => {
    let historyAsked = 0
    server.use(
      http.get(`${BACKEND}/api/recurring-tasks`, () => HttpResponse.json({ tasks: [task({ recurrence: '', description: 'Sum up' })] })),
      http.get(`${BACKEND}/api/recurring-tasks/t1/history`, () => {
        historyAsked += 1
        return HttpResponse.json({ history: [{ id: 'r1', status: 'completed', created_at: '2026-01-01T10:00:00Z', summary: 'All good' }] })
      }),
    )
    renderWithApp(<TasksPage />, { locale: 'keys' })
    expect(await screen.findByText('FREQ=DAILY;BYHOUR=9;BYMINUTE=0')).toBeInTheDocument()
    expect(historyAsked).toBe(0)
    await userEvent.click(screen.getByText('Digest'))
    expect(await screen.findByText('All good')).toBeInTheDocument()
    expect(screen.getByText('Sum up')).toBeInTheDocument()
    expect(historyAsked).toBe(1)
  })

  it('shows the next run the backend moved on once the shown one has passed', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const soon = new Date(Date.now() + 2000).toISOString()
    const later = new Date(Date.now() + 86_400_000).toISOString()
    let asked = 0
    server.use(
      http.get(`${BACKEND}/api/recurring-tasks`, () => HttpResponse.json({ tasks: [task({ next_occurrence: ++asked === 1 ? soon : later })] })),
    )
    renderWithApp(<TasksPage />, { locale: 'keys' })
    expect(await screen.findByText(new Date(soon).toLocaleString())).toBeInTheDocument()
    await act(() => vi.advanceTimersByTimeAsync(2000 + DUE_REFRESH_MS))
    expect(await screen.findByText(new Date(later).toLocaleString())).toBeInTheDocument()
    vi.useRealTimers()
  })

  it('in French, names the priorities and the runs\' states in French', async () => {
    server.use(
      http.get(`${BACKEND}/api/recurring-tasks`, () =>
        HttpResponse.json({ tasks: [task({ priority: 'high' }), task({ id: 't2', title: 'Backup', priority: 'medium' })] }),
      ),
      http.get(`${BACKEND}/api/recurring-tasks/t1/history`, () =>
        HttpResponse.json({
          history: ['completed', 'failed', 'running'].map((status, i) => ({ id: `r${i}`, status, created_at: '2026-01-01T10:00:00Z', summary: null })),
        }),
      ),
    )
    renderWithApp(<TasksPage />, { locale: 'fr' })
    const user = userEvent.setup()
    await user.click(await screen.findByText('Digest'))
    expect(await screen.findByText('échouée')).toBeInTheDocument()
    await user.click(screen.getByRole('button', { name: 'Nouvelle routine' }))
    expect(screen.getByRole('tab', { name: 'basse' })).toBeInTheDocument()
    expect(englishShown(['low', 'medium', 'high', 'completed', 'failed', 'running'])).toEqual([])
  })

  it('a schedule the backend cannot read says why', async () => {
    server.use(
      http.get(`${BACKEND}/api/recurring-tasks`, () => HttpResponse.json({ tasks: [] })),
      http.post(`${BACKEND}/api/recurring-tasks`, () => HttpResponse.json({ detail: 'Schedule not understood: "sometimes"' }, { status: 422 })),
    )
    renderWithApp(<TasksPage />, { locale: 'keys' })
    const user = userEvent.setup()
    await user.click(await screen.findByRole('button', { name: 'tasks.newRoutine' }))
    await user.type(screen.getByLabelText('tasks.titlePlaceholder'), 'Digest')
    await user.type(screen.getByLabelText('tasks.recurrencePlaceholder'), 'sometimes')
    await user.keyboard('{Enter}')
    expect(await screen.findByText(/Schedule not understood/)).toBeInTheDocument()
  })
})
