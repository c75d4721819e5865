import { installFakeShell } from '@/test/fakeShell'
import { appEvents } from './appEvents'
import {
  desktopApi,
  getDesktopAPI,
  getDictationShortcut,
  getDocsSearchShortcut,
  getGlobalShortcut,
  hideChatCards,
  hideQuickChat,
  isDesktopShell,
  offersUpdates,
  resetDesktopBridgeForTests,
  setDictationShortcut,
  setWindowSize,
  showMainWindow,
  UPDATER_PROGRESS_EVENT,
} from './desktop'

afterEach(() => resetDesktopBridgeForTests())

const UPDATE_MEMBERS = [
  'onUpdateAvailable',
  'onUpdateDownloadProgress',
  'onUpdateDownloaded',
  'onUpdateNotAvailable',
  'onUpdateError',
  'checkForUpdates',
  'downloadUpdate',
  'installUpdate',
  'forceCheckForUpdates',
  'onForceDownloadProgress',
  'onForceDownloadComplete',
  'onForceInstallStarted',
]

describe('outside the shell', () => {
  it('wrappers do nothing and getters answer the empty text', async () => {
    expect(isDesktopShell()).toBe(false)
    expect(getDesktopAPI()).toBeUndefined()
    await expect(getGlobalShortcut()).resolves.toBe('')
    await expect(getDictationShortcut()).resolves.toBe('')
    await expect(getDocsSearchShortcut()).resolves.toBe('')
    await expect(hideQuickChat()).resolves.toBeUndefined()
    await expect(showMainWindow('c1')).resolves.toBeUndefined()
    await expect(setWindowSize(10, 10)).resolves.toBeUndefined()
    await expect(appEvents.emitStopChat('c1')).resolves.toBeUndefined()
    const off = await appEvents.onFocusRecap(() => {})
    expect(() => off()).not.toThrow()
  })

  it('bridge members other than the flags fail', async () => {
    expect(desktopApi.isNativeShell).toBe(true)
    await expect(desktopApi.getPlatform()).rejects.toThrow()
    await expect(desktopApi.onRecapStreamHealth(() => {})).rejects.toThrow()
  })
})

describe('inside the shell', () => {
  it('selectFiles: filter only with extensions, a single answer as a list, cancel as null', async () => {
    const answers: unknown[] = ['/a.pdf', null]
    const { shell } = installFakeShell({ 'plugin:dialog|open': () => answers.shift() })
    await expect(desktopApi.selectFiles(['pdf'])).resolves.toEqual(['/a.pdf'])
    await expect(desktopApi.selectFiles(undefined, 'Choisir des fichiers')).resolves.toBeNull()
    expect(shell.invoke).toHaveBeenNthCalledWith(1, 'plugin:dialog|open', {
      options: { directory: false, multiple: true, filters: [{ name: 'Documents', extensions: ['pdf'] }] },
    })
    // the dialog is named in the interface's language when the page gives a title
    expect(shell.invoke).toHaveBeenNthCalledWith(2, 'plugin:dialog|open', { options: { directory: false, multiple: true, title: 'Choisir des fichiers' } })
  })

  it('startMeetingCapture sends an empty label and a missing echo flag as null', async () => {
    const { shell } = installFakeShell({ start_meeting_capture: () => ({ recording: true }) })
    await desktopApi.startMeetingCapture('m1', 'fr', '', undefined)
    expect(shell.invoke).toHaveBeenCalledWith('start_meeting_capture', {
      meetingId: 'm1',
      language: 'fr',
      micDeviceLabel: null,
      aecEnabled: null,
    })
  })

  it('setDictationShortcut emits the change only after the shell accepts it', async () => {
    let accept = false
    const { shell } = installFakeShell({
      set_dictation_shortcut: () => (accept ? null : Promise.reject('invalid accelerator')),
    })
    await expect(setDictationShortcut('Bad+Keys+X')).rejects.toBe('invalid accelerator')
    expect(shell.emit).not.toHaveBeenCalled()
    accept = true
    await setDictationShortcut('CommandOrControl+Shift+KeyM')
    expect(shell.emit).toHaveBeenCalledWith('wyk:dictation-shortcut-changed', 'CommandOrControl+Shift+KeyM')
  })

  it('ignores errors where the wrappers say so, and passes the others on', async () => {
    installFakeShell({
      hide_chat_cards: () => Promise.reject('no window'),
      hide_quick_chat: () => Promise.reject('no window'),
    })
    await expect(hideChatCards()).resolves.toBeUndefined()
    await expect(hideQuickChat()).rejects.toBe('no window')
  })

  it('setWindowSize asks for a logical size of the calling window', async () => {
    const { shell } = installFakeShell({ 'plugin:window|set_size': () => null }, 'quick-chat')
    await setWindowSize(640, 120)
    expect(shell.invoke).toHaveBeenCalledWith('plugin:window|set_size', {
      label: 'quick-chat',
      value: { Logical: { width: 640, height: 120 } },
    })
  })

  it('event functions pass payloads and unlisten', async () => {
    const { fire } = installFakeShell()
    const seen: unknown[] = []
    const off = await appEvents.onRecapCardOpen((p) => seen.push(p))
    fire('wyk:recap-card-open', { recapId: 'r1', filePath: null })
    off()
    fire('wyk:recap-card-open', { recapId: 'r2', filePath: null })
    expect(seen).toEqual([{ recapId: 'r1', filePath: null }])
  })
})

describe('updates', () => {
  /** The bridge's update members, in a shell that offers the updater. */
  const updates = () => {
    const api = getDesktopAPI()
    if (!offersUpdates(api)) throw new Error('no update members')
    return api
  }

  it.each([
    ['no plugin list', undefined],
    ['a list without the updater', ['deep-link', 'shell']],
  ])('a shell with %s: no update member at all', (_name, plugins) => {
    const { shell } = installFakeShell({}, 'main', plugins)
    if (!plugins) delete (shell as { plugins?: unknown }).plugins
    const api = getDesktopAPI()!
    expect(offersUpdates(api)).toBe(false)
    for (const name of UPDATE_MEMBERS) expect(api).not.toHaveProperty(name)
    expect(api.getPlatform).toBeDefined()
  })

  it('a shell offering the updater has every update member', () => {
    installFakeShell({}, 'main', ['deep-link', 'updater'])
    const api = getDesktopAPI()!
    for (const name of UPDATE_MEMBERS) expect(api).toHaveProperty(name)
  })

  it('downloadUpdate without a prior check does nothing', async () => {
    const { shell } = installFakeShell({}, 'main', ['updater'])
    const any = vi.fn()
    updates().onUpdateDownloaded(any)
    updates().onUpdateError(any)
    await updates().downloadUpdate()
    expect(shell.invoke).not.toHaveBeenCalled()
    expect(any).not.toHaveBeenCalled()
  })

  it('check then download reports percentages and completion', async () => {
    const { fire } = installFakeShell(
      {
        'plugin:updater|check': () => ({ version: '1.2.0', body: 'notes' }),
        'plugin:updater|download_and_install': () => {
          fire(UPDATER_PROGRESS_EVENT, { event: 'Started', data: { contentLength: 200 } })
          fire(UPDATER_PROGRESS_EVENT, { event: 'Progress', data: { chunkLength: 50 } })
          fire(UPDATER_PROGRESS_EVENT, { event: 'Progress', data: { chunkLength: 150 } })
          return null
        },
      },
      'main',
      ['updater'],
    )
    const available = vi.fn()
    const progress = vi.fn()
    const downloaded = vi.fn()
    updates().onUpdateAvailable(available)
    updates().onUpdateDownloadProgress(progress)
    updates().onUpdateDownloaded(downloaded)
    await updates().checkForUpdates()
    expect(available).toHaveBeenCalledWith({ version: '1.2.0', releaseNotes: 'notes' })
    await updates().downloadUpdate()
    expect(progress.mock.calls).toEqual([[{ percent: 25 }], [{ percent: 100 }]])
    expect(downloaded).toHaveBeenCalledWith({ version: '1.2.0', releaseNotes: 'notes' })
  })

  it('no content length: no percentages, still downloaded', async () => {
    const { fire } = installFakeShell(
      {
        'plugin:updater|check': () => ({ version: '2.0.0' }),
        'plugin:updater|download_and_install': () => {
          fire(UPDATER_PROGRESS_EVENT, { event: 'Started', data: {} })
          fire(UPDATER_PROGRESS_EVENT, { event: 'Progress', data: { chunkLength: 10 } })
          return null
        },
      },
      'main',
      ['updater'],
    )
    const progress = vi.fn()
    const downloaded = vi.fn()
    updates().onUpdateDownloadProgress(progress)
    updates().onUpdateDownloaded(downloaded)
    await updates().checkForUpdates()
    await updates().downloadUpdate()
    expect(progress).not.toHaveBeenCalled()
    expect(downloaded).toHaveBeenCalledWith({ version: '2.0.0' })
  })

  it('no update answers the running version; failures reach the error listeners', async () => {
    let fail = false
    installFakeShell(
      {
        'plugin:updater|check': () => (fail ? Promise.reject('network down') : null),
        get_app_version: () => '1.0.0',
      },
      'main',
      ['updater'],
    )
    const none = vi.fn()
    const error = vi.fn()
    updates().onUpdateNotAvailable(none)
    const off = updates().onUpdateError(error)
    await updates().checkForUpdates()
    expect(none).toHaveBeenCalledWith({ version: '1.0.0' })
    fail = true
    await expect(updates().checkForUpdates()).resolves.toBeUndefined()
    expect(error).toHaveBeenCalledWith({ message: 'network down' })
    off()
    await updates().checkForUpdates()
    expect(error).toHaveBeenCalledTimes(1)
  })
})
