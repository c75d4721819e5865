import { screen } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { createElement } from 'react'
import { describe, expect, it } from 'vitest'
import { ChatCardsWindow } from '@/features/chat-cards'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { installFakeShell } from '@/test/fakeShell'
import { matchQuickChatTrigger, runQuickChatAction } from './actions'

// Every step a sequence takes, commands and events in order.
function recordSteps(capture: 'ok' | 'fails') {
  const steps: string[] = []
  const cmd = (name: string, answer: unknown = null) => (args?: Record<string, unknown>) => {
    steps.push(args && Object.keys(args).length ? `${name} ${JSON.stringify(args)}` : name)
    if (answer instanceof Error) throw answer.message
    return answer
  }
  const { shell } = installFakeShell({
    hide_quick_chat: cmd('hide_quick_chat'),
    start_meeting_capture: cmd('start_meeting_capture', capture === 'ok' ? { recording: true, meeting_id: 'r1', file_path: '/rec/r1.wav' } : new Error('no audio')),
    show_chat_cards: cmd('show_chat_cards'),
    show_main_window: cmd('show_main_window'),
  })
  const emit = shell.emit
  shell.emit = async (event, payload) => {
    steps.push(`emit ${event} ${JSON.stringify(payload)}`)
    return emit(event, payload)
  }
  return steps
}

const created: unknown[] = []
function backend(fail = false) {
  created.length = 0
  server.use(
    http.post(`${BACKEND}/api/recap/create`, async ({ request }) => {
      created.push(await request.json())
      return fail ? HttpResponse.json({ detail: 'Recap store unavailable' }, { status: 500 }) : HttpResponse.json({ id: 'r1' })
    }),
    http.post(`${BACKEND}/api/notes/create`, () => HttpResponse.json({ id: 'n1' })),
    http.get(`${BACKEND}/settings`, () => HttpResponse.json({ recap_aec_enabled: false })),
  )
}

describe('quick-chat action sequences', () => {
  it('record with notes: hides the bar, records, opens the card and the recap page', async () => {
    backend()
    const steps = recordSteps('ok')
    await runQuickChatAction('record_with_notes')
    expect(created).toEqual([{ type: 'wyk-live', folder_id: null }])
    expect(steps).toEqual([
      'hide_quick_chat',
      // the echo switch as saved reaches the capture
      expect.stringMatching(/^start_meeting_capture .*"meetingId":"r1".*"aecEnabled":false/),
      'show_chat_cards',
      'emit wyk:recap-card-open {"recapId":"r1","filePath":"/rec/r1.wav"}',
      'show_main_window {"conversationId":null}',
      'emit wyk:focus-recap "r1"',
    ])
  })

  it('record with notes goes on without a path when the capture does not start, and the card is told why', async () => {
    backend()
    const steps = recordSteps('fails')
    await runQuickChatAction('record_with_notes')
    expect(steps).toContain('emit wyk:recap-card-open {"recapId":"r1","filePath":null,"startError":"no audio"}')
    expect(steps.at(-1)).toBe('emit wyk:focus-recap "r1"')
  })

  it('start recap ends with the capture failure and opens no card', async () => {
    backend()
    const steps = recordSteps('fails')
    await expect(runQuickChatAction('start_recap')).rejects.toBe('no audio')
    expect(created).toEqual([{}])
    expect(steps.some((s) => s.includes('recap-card-open'))).toBe(false)
  })

  it('a recap that cannot be created ends the sequence after hiding the bar', async () => {
    backend(true)
    const steps = recordSteps('ok')
    await expect(runQuickChatAction('record_with_notes')).rejects.toThrow()
    expect(steps).toEqual(['hide_quick_chat'])
  })

  it('create note: opens the new note in the main window', async () => {
    backend()
    const steps = recordSteps('ok')
    await runQuickChatAction('create_note')
    expect(steps).toEqual(['hide_quick_chat', 'show_main_window {"conversationId":null}', 'emit wyk:focus-note "n1"'])
  })
})

describe('">record" whose capture does not start', () => {
  it('shows the shell\'s reason on the cards window instead of a card counting from 0:00', async () => {
    backend()
    installFakeShell({
      hide_quick_chat: () => null,
      show_chat_cards: () => null,
      show_main_window: () => null,
      resize_chat_cards: () => null,
      hide_chat_cards: () => null,
      capture_status: () => ({ recording: false, paused: false, meeting_id: null, duration_ms: 0, file_path: null }),
      start_meeting_capture: () => {
        throw 'No microphone found'
      },
    })
    server.use(http.get(`${BACKEND}/api/status/running`, () => HttpResponse.json({ running: [] })))
    renderWithApp(createElement(ChatCardsWindow))
    const command = matchQuickChatTrigger('>record', null)
    expect(command?.action).toBe('record_with_notes')
    await runQuickChatAction(command!.action)
    // the card loads with the recap area
    const card = await screen.findByRole('alert')
    expect(card).toHaveTextContent('No microphone found')
    expect(screen.queryByTestId('recap-card-elapsed')).toBeNull()
    expect(screen.queryByText('Recording')).toBeNull()
  })
})
