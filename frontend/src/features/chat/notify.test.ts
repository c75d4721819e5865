import { makeTextMessage } from '@/features/messages'
import { answerSummary, notifyAnswer, type NotifyDeps } from './notify'

describe('answer notifications', () => {
  it.each([
    { case: 'in the shell, in the background', inShell: true, focus: false, granted: true, request: 'granted', shown: true },
    { case: 'focused', inShell: true, focus: true, granted: true, request: 'granted', shown: false },
    { case: 'in a browser', inShell: false, focus: false, granted: true, request: 'granted', shown: false },
    { case: 'permission asked and given', inShell: true, focus: false, granted: false, request: 'granted', shown: true },
    { case: 'permission refused', inShell: true, focus: false, granted: false, request: 'denied', shown: false },
  ])('$case: shown $shown', async ({ inShell, focus, granted, request, shown }) => {
    const show = vi.fn()
    const deps: NotifyDeps = { inShell: () => inShell, hasFocus: () => focus, granted: async () => granted, request: async () => request, show }
    await notifyAnswer('All done', deps)
    expect(show.mock.calls).toEqual(shown ? [['WYK', 'All done']] : [])
  })

  it('a failing notification service is ignored', async () => {
    const deps: NotifyDeps = { inShell: () => true, hasFocus: () => false, granted: () => Promise.reject(new Error('no bus')), request: async () => 'granted', show: vi.fn() }
    await expect(notifyAnswer('x', deps)).resolves.toBeUndefined()
  })

  it('the text is the answer text cut to 120 units, or "Done"', () => {
    const long = makeTextMessage('assistant', `  ${'a'.repeat(130)}  `)
    expect(answerSummary(long)).toBe('a'.repeat(120))
    expect(answerSummary({ id: 'm', role: 'assistant', parts: [{ type: 'text', text: 'one' }, { type: 'dynamic-tool', toolCallId: 't', state: 'output-available' }, { type: 'text', text: 'two' }] })).toBe('one two')
    expect(answerSummary({ id: 'm', role: 'assistant', parts: [{ type: 'dynamic-tool', toolCallId: 't', state: 'output-available' }] })).toBe('Done')
  })
})
