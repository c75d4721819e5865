import { recordingCaptureOptions } from '@/lib/settings'
import { acceleratorFromKeyEvent, sameShortcut, type AcceleratorKeyEvent } from './accelerator'
import { allowedFolders, foldersText, modeUpdate, withFolder, withoutFolder } from './allowedFolders'
import { contrastForeground, organisationAccess } from './colour'
import { parentFolder } from './DirectoryChooser'
import { permissionBadge } from './microphone'
import { isNavActive, navEntries } from './nav'
import { normaliseQuickChatCommands, sameQuickChatCommands } from './quickChatCommands'

describe('settings navigation', () => {
  it.each([
    ['/settings/profile/', '/settings/profile', true],
    ['/settings/profile/', '/settings/profile/', true],
    ['/settings/profile/', '/settings/profile/x', false],
    ['/settings/agent/', '/settings/account', false],
    [undefined, '/settings/memory', false],
  ])('entry %s on %s is active: %s', (path, pathname, active) => {
    expect(isNavActive(path, pathname)).toBe(active)
  })

  it('shows the team entry only while signed in, in order; the keys page has an entry', () => {
    expect(navEntries(false).map((e) => e.id)).toEqual(['profile', 'integrations', 'memory', 'security', 'agent', 'keys', 'about'])
    expect(navEntries(true).map((e) => e.id)).toEqual(['profile', 'integrations', 'memory', 'organisation', 'security', 'agent', 'keys', 'about'])
    expect(navEntries(false).find((e) => e.id === 'keys')?.path).toBe('/settings/keys/')
  })
})

describe('sameShortcut', () => {
  it.each([
    ['CommandOrControl+Shift+J', 'CmdOrCtrl+Shift+KeyJ', true],
    ['CommandOrControl+Shift+Space', 'CommandOrControl+Shift+Space', true],
    ['Alt+CommandOrControl+1', 'CmdOrCtrl+Alt+Digit1', true],
    ['CommandOrControl+Shift+K', 'CmdOrCtrl+Shift+KeyJ', false],
    ['CommandOrControl+J', 'CmdOrCtrl+Shift+KeyJ', false],
    ['Super+Shift+J', 'CmdOrCtrl+Shift+KeyJ', false],
    ['', 'CmdOrCtrl+Shift+KeyJ', false],
  ])('%s and %s: %s', (a, b, same) => expect(sameShortcut(a, b)).toBe(same))
})

describe('acceleratorFromKeyEvent', () => {
  const key = (k: string, mods: Partial<AcceleratorKeyEvent> = {}, altGr = false): AcceleratorKeyEvent => ({
    key: k,
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    getModifierState: (m: string) => m === 'AltGraph' && altGr,
    ...mods,
  })
  it.each<[string, AcceleratorKeyEvent, string | null]>([
    ['Control+Shift+Space', key(' ', { ctrlKey: true, shiftKey: true }), 'CommandOrControl+Shift+Space'],
    ['Super+Shift+Space stays Super', key(' ', { metaKey: true, shiftKey: true }), 'Super+Shift+Space'],
    ['Control+Super+K', key('k', { metaKey: true, ctrlKey: true }), 'CommandOrControl+Super+K'],
    ['Alt+F4', key('F4', { altKey: true }), 'Alt+F4'],
    ['F5 alone', key('F5'), null],
    ['Control+Shift+1 gives "!"', key('!', { ctrlKey: true, shiftKey: true }), null],
    ['Control+Backspace', key('Backspace', { ctrlKey: true }), 'CommandOrControl+Backspace'],
    ['Control+Alt+Shift+k', key('k', { ctrlKey: true, altKey: true, shiftKey: true }), 'CommandOrControl+Alt+Shift+K'],
    ['Control+ArrowUp', key('ArrowUp', { ctrlKey: true }), 'CommandOrControl+Up'],
    ['Control+Home has no key name', key('Home', { ctrlKey: true }), null],
    ['Control+Dead key', key('Dead', { ctrlKey: true }), null],
    ['Control+Unidentified', key('Unidentified', { ctrlKey: true }), null],
    ['Control held alone', key('Control', { ctrlKey: true }), null],
    ['AltGr+e gives "€"', key('€', { ctrlKey: true, altKey: true }, true), null],
    ['AltGr+Shift+q: AltGr is no Control+Alt', key('Q', { ctrlKey: true, altKey: true, shiftKey: true }, true), 'Shift+Q'],
    ['AltGraph key alone', key('AltGraph', {}, true), null],
  ])('%s', (_name, e, want) => {
    expect(acceleratorFromKeyEvent(e, false)).toBe(want)
  })

  it('on macOS Command is CommandOrControl', () => {
    expect(acceleratorFromKeyEvent(key(' ', { metaKey: true, shiftKey: true }), true)).toBe('CommandOrControl+Shift+Space')
    expect(acceleratorFromKeyEvent(key(' ', { metaKey: true, ctrlKey: true }), true)).toBe('CommandOrControl+Space')
  })
})

describe('contrastForeground', () => {
  it.each([
    ['#009996', '#ffffff'],
    ['#ebcb8b', '#0d0902'],
    ['#bf616a', '#000000'],
    ['#000000', '#b3b3b3'],
    ['#FFFFFF', '#4d4d4d'],
  ])('%s -> %s', (bg, fg) => expect(contrastForeground(bg)).toBe(fg))

  it.each(['009996', '#00999', '#0099960', '#gg0000', 'red', ''])('refuses %j', (text) => expect(contrastForeground(text)).toBeNull())
})

describe('organisation access', () => {
  it.each([
    ['primary owner', 'usr_1', 'owner', { primaryOwner: true, readOnly: false, offers: 'delete' }],
    ['admin', 'usr_2', 'admin', { primaryOwner: false, readOnly: false, offers: 'leave' }],
    ['member', 'usr_2', 'member', { primaryOwner: false, readOnly: true, offers: 'leave' }],
    ['no user id', undefined, 'owner', { primaryOwner: false, readOnly: false, offers: 'leave' }],
  ])('%s', (_name, userId, role, want) => {
    expect(organisationAccess({ primary_owner_user_id: 'usr_1', role }, userId)).toEqual(want)
  })
})

describe('allowed folders', () => {
  it.each<[unknown, string[]]>([
    [['/a', '/b,c'], ['/a', '/b,c']],
    ['/a,, /b,/c , ', ['/a', ' /b', '/c ']],
    ['a,,b, ', ['a', 'b']],
    [['/a', '  ', 3, '/b'], ['/a', '/b']],
    [undefined, []],
  ])('%j shows %j', (stored, shown) => expect(allowedFolders(stored)).toEqual(shown))

  it('adds once, refuses a comma the text cannot keep, removes every copy, and joins with a bare comma', () => {
    expect(withFolder(['/a'], '/b c')).toEqual(['/a', '/b c'])
    expect(withFolder(['/a'], '/b,c')).toBe('comma')
    expect(withFolder(['/a'], '/a')).toBeNull()
    expect(withoutFolder(['/a', '/b', '/a'], '/a')).toEqual(['/b'])
    expect(foldersText(['/a', '/b c'])).toBe('/a,/b c')
    expect(foldersText([])).toBe('')
  })

  it.each([
    [true, false, { filesystem_mode: 'restricted', terminal_require_approval: true }],
    [true, true, { filesystem_mode: 'restricted' }],
    [false, true, { filesystem_mode: 'full', terminal_require_approval: false }],
    [false, false, { filesystem_mode: 'full' }],
  ])('mode restricted=%s with approval %s sends %j', (restricted, approval, want) => {
    expect(modeUpdate(restricted, approval)).toEqual(want)
  })
})

describe('microphone', () => {
  it.each([
    ['granted', 'Granted', 'success'],
    ['denied', 'Denied', 'destructive'],
    ['restricted', 'Restricted', 'destructive'],
    ['not-determined', 'Not asked', 'secondary'],
    ['unknown', 'Not asked', 'secondary'],
  ] as const)('%s reads %s', (state, text, variant) => expect(permissionBadge(state)).toEqual({ text, variant }))

  it('the next recording uses the stored label and echo switch', () => {
    expect(recordingCaptureOptions({ mic_device_label: 'USB Mic', recap_aec_enabled: false })).toEqual({ micDeviceLabel: 'USB Mic', aecEnabled: false })
    expect(recordingCaptureOptions({})).toEqual({ micDeviceLabel: null, aecEnabled: true })
  })
})

describe('agent page helpers', () => {
  it('normalises and compares quick-chat commands', () => {
    const rows = [
      { trigger: ' >Rec ', action: 'record_with_notes' },
      { trigger: '  ', action: 'start_recap' },
      { trigger: '>rec', action: 'create_note' },
    ]
    const n = normaliseQuickChatCommands(rows)
    expect(n).toEqual([
      { trigger: '>Rec', action: 'record_with_notes' },
      { trigger: '>rec', action: 'create_note' },
    ])
    expect(sameQuickChatCommands(n, [...n])).toBe(true)
    expect(sameQuickChatCommands(n, n.slice(1))).toBe(false)
  })

  it.each([
    ['/home/ada/docs', '/home/ada'],
    ['/home', '/'],
    ['/home/', '/'],
  ])('parent of %s is %s', (p, parent) => expect(parentFolder(p)).toBe(parent))
})
