import { dictionaries, fillPlaceholders, lookupText, type TextKey, type TextParams } from '@/i18n/i18n'
import { acceleratorParts, formatAccelerator, matchesAccelerator, parseAccelerator } from './acceleratorText'

const key = (code: string, mods: Partial<Record<'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
})

describe('parseAccelerator', () => {
  it.each([
    ['CommandOrControl+Shift+Space', false, { meta: false, ctrl: true, alt: false, shift: true, key: 'Space' }],
    ['CommandOrControl+Shift+Space', true, { meta: true, ctrl: false, alt: false, shift: true, key: 'Space' }],
    [' ctrl + option + m ', false, { meta: false, ctrl: true, alt: true, shift: false, key: 'm' }],
    ['Super+Meta+K', false, { meta: true, ctrl: false, alt: false, shift: false, key: 'K' }],
    ['Ctrl+Shift', false, null],
    ['Ctrl+A+B', false, null],
    ['', false, null],
    ['+++', false, null],
  ])('%s (mac %s)', (text, mac, expected) => {
    expect(parseAccelerator(text, mac)).toEqual(expected)
  })
})

describe('matchesAccelerator', () => {
  it.each([
    ['CommandOrControl+Shift+KeyM', key('KeyM', { ctrlKey: true, shiftKey: true }), true],
    ['CommandOrControl+Shift+KeyM', key('KeyM', { ctrlKey: true, shiftKey: true, altKey: true }), false],
    ['CommandOrControl+Shift+KeyM', key('KeyM', { metaKey: true, shiftKey: true }), false],
    ['ctrl+m', key('KeyM', { ctrlKey: true }), true],
    ['ctrl+1', key('Digit1', { ctrlKey: true }), true],
    ['ctrl+space', key('Space', { ctrlKey: true }), false],
    ['Ctrl+Shift', key('ShiftLeft', { ctrlKey: true, shiftKey: true }), false],
  ])('%s', (text, event, expected) => {
    expect(matchesAccelerator(event, text, false)).toBe(expected)
  })
})

describe('display', () => {
  it.each([
    ['CommandOrControl+Shift+Space', false, 'Ctrl+Shift+Space', ['Ctrl', 'Shift', 'Space']],
    ['CommandOrControl+Shift+Space', true, '⌘⇧Space', ['⌘', '⇧', 'Space']],
    ['CommandOrControl+Shift+KeyM', false, 'Ctrl+Shift+M', ['Ctrl', 'Shift', 'M']],
    ['Alt+Digit5', true, '⌥5', ['⌥', '5']],
    ['ctrl+shift+m', false, 'ctrl+shift+m', ['ctrl', 'shift', 'm']],
    ['Control++F5', false, 'Ctrl++F5', ['Ctrl', 'F5']],
  ])('%s (mac %s)', (text, mac, formatted, parts) => {
    expect(formatAccelerator(text, mac)).toBe(formatted)
    expect(acceleratorParts(text, mac)).toEqual(parts)
  })

  it('names Shift and Space in the language it is given', () => {
    const t = (key: TextKey, params?: TextParams) => fillPlaceholders(lookupText(dictionaries.fr, key), params)
    expect(formatAccelerator('CommandOrControl+Shift+Space', false, t)).toBe('Ctrl+Maj+Espace')
    expect(acceleratorParts('CommandOrControl+Shift+Space', true, t)).toEqual(['⌘', '⇧', 'Espace'])
  })
})
