import { describe, expect, it } from 'vitest'
import { englishTexts } from '@/i18n/i18n'
import { defaultQuickChatCommands, matchQuickChatTrigger, runQuickChatAction, type QuickChatCommand } from './actions'
import { arrowMove, barHeight, barMode, canCaptureScreen, fileSizeText, hintText, timeAgo } from './bar'
import { inputKeyAction } from './QuickChatInput'

describe('bar mode and window height', () => {
  it.each([
    [{ noteId: 'n1', replyShown: true, input: 'x' }, false, 'note', 440],
    [{ noteId: null, replyShown: true, input: 'x' }, false, 'reply', 520],
    [{ noteId: null, replyShown: false, input: ' a ' }, false, 'docs', 440],
    [{ noteId: null, replyShown: false, input: '   ' }, false, 'suggestions', 58],
    [{ noteId: null, replyShown: false, input: '' }, true, 'suggestions', 440],
  ] as const)('%o list open %s → %s, %i px', (state, listOpen, mode, height) => {
    expect(barMode(state)).toBe(mode)
    expect(barHeight(barMode(state), listOpen)).toBe(height)
  })
})

describe('arrow keys', () => {
  it.each([
    ['suggestions', 'down', { open: false, highlight: 0 }, 4, { open: true, highlight: 0 }],
    ['suggestions', 'down', { open: true, highlight: 0 }, 4, { open: true, highlight: 1 }],
    ['suggestions', 'down', { open: true, highlight: 3 }, 4, { open: true, highlight: 3 }],
    ['suggestions', 'up', { open: true, highlight: 2 }, 4, { open: true, highlight: 1 }],
    ['suggestions', 'up', { open: true, highlight: 0 }, 4, { open: false, highlight: 0 }],
    ['docs', 'down', { open: false, highlight: 1 }, 2, { open: false, highlight: 1 }],
    ['docs', 'up', { open: false, highlight: 0 }, 2, { open: false, highlight: 0 }],
    ['docs', 'down', { open: false, highlight: 0 }, 3, { open: false, highlight: 1 }],
    ['reply', 'down', { open: false, highlight: 0 }, 3, { open: false, highlight: 0 }],
  ] as const)('%s %s from %o with %i rows → %o', (mode, key, from, rows, to) => {
    expect(arrowMove(mode, key, from, rows)).toEqual(to)
  })
})

describe('input keys', () => {
  const k = (key: string, mods: Partial<{ shiftKey: boolean; metaKey: boolean; ctrlKey: boolean }> = {}) => ({
    key,
    shiftKey: false,
    metaKey: false,
    ctrlKey: false,
    ...mods,
  })
  it.each([
    [k('Enter'), true, 'submit'],
    [k('Enter', { shiftKey: true }), true, null],
    [k('Enter', { ctrlKey: true }), true, 'meta-enter'],
    [k('Enter', { metaKey: true }), false, 'meta-enter'],
    [k('ArrowDown'), false, 'down'],
    [k('ArrowDown', { shiftKey: true }), true, null],
    [k('ArrowUp'), true, 'up'],
    [k('ArrowUp'), false, null],
  ])('%o at start %s → %s', (e, atStart, action) => {
    expect(inputKeyAction(e, atStart)).toBe(action)
  })
})

describe('labels', () => {
  const now = new Date('2026-03-01T12:00:00Z')
  const ago = (s: number) => new Date(now.getTime() - s * 1000)
  it.each([
    [-30, 'just now'],
    [59, 'just now'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [3600, '1h ago'],
    [86400 * 6, '6d ago'],
    [86400 * 7, '1w ago'],
    [86400 * 34, '4w ago'],
    [86400 * 35, '1mo ago'],
    [86400 * 95, '3mo ago'],
  ])('%i s ago reads %s', (s, text) => expect(timeAgo(ago(s), englishTexts.t, now)).toBe(text))

  it.each([
    [512, '512 B'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [20 * 1024, '20 KB'],
    [5 * 1024 ** 4, '5120 GB'],
  ])('%i bytes read %s', (n, text) => expect(fileSizeText(n)).toBe(text))
  it('reads sizes in French', () => expect(fileSizeText(1536, 'fr')).toBe('1,5 Ko'))

  it('hints follow the mode', () => {
    expect(hintText('reply', false)).toBe('quickChat.hintReply')
    expect(hintText('reply', true)).toBe('quickChat.hintReplyLoading')
    expect(hintText('docs', false)).toBe('quickChat.hintDocs')
    expect(hintText('suggestions', false)).toBeUndefined()
  })
})

describe('screen capture', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', true],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', false],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', true],
  ])('%s → %s', (ua, can) => expect(canCaptureScreen(ua)).toBe(can))
})

describe('quick-chat triggers', () => {
  const own: QuickChatCommand[] = [
    { trigger: '>record', action: 'create_note' },
    { trigger: '  ', action: 'start_recap' },
    { trigger: '>Recap', action: 'start_recap' },
  ]
  it.each([
    ['  >RECORD  ', own, 'record_with_notes'],
    ['>record', [], 'record_with_notes'],
    ['>NOTE', [], 'create_note'],
    ['>note', null, 'create_note'],
    ['>note', own, null],
    ['>recap', own, 'start_recap'],
    ['>record now', [], null],
    ['', own, null],
    ['   ', own, null],
    ['hello', [], null],
  ] as const)('%j with %o → %s', (text, commands, action) => {
    expect(matchQuickChatTrigger(text, commands)?.action ?? null).toBe(action)
  })

  it('the defaults are >record and >note', () => {
    expect(defaultQuickChatCommands.map((c) => c.trigger)).toEqual(['>record', '>note'])
  })

  it('an unknown action is refused', async () => {
    await expect(runQuickChatAction('toString')).rejects.toThrow('Unknown quick-chat action: toString')
    await expect(runQuickChatAction('record_with_notes')).resolves.toBeUndefined()
  })
})
