import { act, fireEvent, screen } from '@testing-library/react'
import { createRef, Profiler } from 'react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { KnowledgeDialogsProvider } from '@/features/knowledge'
import { renderWithApp } from '@/test/render'
import { ChatComposer, type ComposerHandle } from './ChatComposer'
import { ChatActionsContext, ChatIntegrationsProvider, ChatStatusProvider, SettingsContext, type ChatActionsValue } from './chatContexts'
import { resetDraftStoreForTests } from './chatStorage'
import { folderFromPath } from './composerLogic'

vi.mock('@/lib/settings', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  useSettings: () => ({ data: { available_models: [{ id: 'm', name: 'Selected Model', provider: 'p' }, { id: 'own-model', name: 'Own Model', provider: 'p' }], configured_providers: { p: true } } }),
  useUpdateSettings: () => ({ mutate: vi.fn() }),
}))
vi.mock('@/features/knowledge', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  useUploadToCloud: () => ({ mutateAsync: vi.fn() }),
  useCloudDocsInfinite: () => ({ docs: [], totalCount: 0, connected: true, hasNextPage: false, isFetchingNextPage: false, isLoading: false, fetchNextPage: vi.fn() }),
}))
const mcpPolls = vi.hoisted(() => [] as (boolean | undefined)[])
vi.mock('@/features/connectors', async (importOriginal) => {
  const none = () => ({ data: undefined })
  const mcp = (poll?: boolean) => (mcpPolls.push(poll), { data: undefined })
  return { ...(await importOriginal<object>()), useTelegramStatus: none, useDiscordStatus: none, useWhatsAppStatus: none, useBlueBubblesStatus: none, useApiKeys: none, useMcpServers: mcp, useCloudIntegrations: none }
})

vi.mock('@/features/contexts', async (importOriginal) => ({ ...(await importOriginal<object>()), useConversationContexts: () => ({ data: undefined }) }))

// the model picker renders with the composer: its renders count the composer's
const pickerRenders = vi.hoisted(() => ({ n: 0 }))
vi.mock('./pickers', async (importOriginal) => {
  const real = await importOriginal<typeof import('./pickers')>()
  return { ...real, ModelPicker: (props: Parameters<typeof real.ModelPicker>[0]) => (pickerRenders.n++, <real.ModelPicker {...props} />) }
})

// each toolbar button has its tooltip: its renders count the buttons'
const tooltipRenders = vi.hoisted(() => ({ labels: [] as unknown[] }))
vi.mock('@/components/ui/tooltip', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/components/ui/tooltip')>()
  return { ...real, WithTooltip: (props: Parameters<typeof real.WithTooltip>[0]) => (tooltipRenders.labels.push(props.label), <real.WithTooltip {...props} />) }
})

const dictating = vi.hoisted(() => ({ listening: false }))
vi.mock('@/features/media', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  useComposerDictation: () => ({ listening: dictating.listening, validate: vi.fn() }),
  DictationButton: () => null,
  DictationOverlay: ({ dictation, text }: { dictation: { listening: boolean }; text: string }) => (dictation.listening ? <p data-testid="dictation-overlay">{text}</p> : null),
}))

function setup(conversationId: string | null, model: string | null = null, onRender: () => void = () => {}) {
  const actions = { sendMessage: vi.fn(), stopGeneration: vi.fn(), handleEditMessage: vi.fn(), handleRegenerateResponse: vi.fn(), handleRevertToSnapshot: vi.fn(), handleNewChat: vi.fn() } satisfies ChatActionsValue
  const handle = createRef<ComposerHandle>()
  const ui = (id: string | null) => (
    <KnowledgeDialogsProvider>
      <SettingsContext.Provider value={{ settings: {}, isConnected: true, selectedModel: 'm', setSelectedModel: vi.fn() }}>
        <ChatActionsContext.Provider value={actions}>
          <ChatStatusProvider>
            <ChatIntegrationsProvider>
              <Profiler id="composer" onRender={onRender}>
                <ChatComposer ref={handle} conversationId={id} model={model} />
              </Profiler>
            </ChatIntegrationsProvider>
          </ChatStatusProvider>
        </ChatActionsContext.Provider>
      </SettingsContext.Provider>
    </KnowledgeDialogsProvider>
  )
  const view = renderWithApp(ui(conversationId), { route: '/' })
  return { actions, handle, switchTo: (id: string | null) => view.rerender(ui(id)), unmount: view.unmount }
}

const input = () => screen.getByTestId('chat-input') as HTMLTextAreaElement

describe('composer', () => {
  beforeEach(() => {
    localStorage.clear()
    resetDraftStoreForTests()
  })

  it('asks the tool servers again only while the integrations dialog shows them', () => {
    setup('a')
    expect(mcpPolls.at(-1)).toBe(false)
    fireEvent.click(screen.getByTestId('integrations-button'))
    expect(screen.getByTestId('integrations-dialog')).toBeInTheDocument()
    expect(mcpPolls.at(-1)).toBe(true)
  })

  it("shows the conversation's own model, else the selected one", () => {
    const c = setup('a', 'own-model')
    expect(screen.getByTestId('model-picker')).toHaveTextContent('Own Model')
    c.unmount()
    setup('b')
    expect(screen.getByTestId('model-picker')).toHaveTextContent('Selected Model')
  })

  it('a key renders nothing: the text turning blank or not renders Send alone, and Send sends what the field holds', () => {
    let commits = 0
    const c = setup('a', null, () => commits++)
    const type = (value: string) => fireEvent.change(input(), { target: { value } })
    const settled = commits
    const composerRenders = pickerRenders.n
    type('h')
    expect(commits).toBe(settled + 1)
    expect(screen.getByTestId('chat-send')).toBeEnabled()
    for (const value of ['he', 'hel', 'hell', 'hello', 'hello ', 'hello w']) type(value)
    expect(commits).toBe(settled + 1)
    fireEvent.click(screen.getByTestId('chat-send'))
    expect(c.actions.sendMessage).toHaveBeenCalledWith('hello w', expect.anything())
    type('  ')
    expect(screen.getByTestId('chat-send')).toBeDisabled()
    fireEvent.keyDown(input(), { key: 'Enter' })
    expect(c.actions.sendMessage).toHaveBeenCalledTimes(1)
    // the composer itself (its model picker with it) rendered only for the send's clearing
    expect(pickerRenders.n).toBe(composerRenders + 1)
  })

  it('a new conversation renders the composer once, and none of its menus, tooltips and dialogs', () => {
    const c = setup(null)
    const [before, renders] = [tooltipRenders.labels.length, pickerRenders.n]
    c.switchTo('a')
    expect(tooltipRenders.labels.slice(before)).toEqual([])
    // its empty draft replaces the new chat's empty one without a second render
    expect(pickerRenders.n).toBe(renders + 1)
  })

  it('what is typed between a first send and its conversation\'s screen stays in the field, as that conversation\'s draft', () => {
    const c = setup(null)
    c.actions.sendMessage.mockReturnValue('new-conv')
    fireEvent.change(input(), { target: { value: 'first question' } })
    // sent with the button: the field takes the focus back
    screen.getByTestId('chat-send').focus()
    fireEvent.click(screen.getByTestId('chat-send'))
    expect(c.actions.sendMessage).toHaveBeenCalledWith('first question', expect.anything())
    expect(input().value).toBe('')
    expect(input()).toHaveFocus()
    // typed at once, before the conversation's screen has rendered
    fireEvent.change(input(), { target: { value: 'and a second' } })
    c.switchTo('new-conv')
    expect(input().value).toBe('and a second')
    // it is that conversation's draft: the new chat starts empty, the conversation gets it back
    c.switchTo(null)
    expect(input().value).toBe('')
    c.switchTo('new-conv')
    expect(input().value).toBe('and a second')
  })

  it('takes the focus into and out of a new chat, so what is typed after "New chat" or the first send lands in it', () => {
    const c = setup('a')
    // the header's "New chat" button, outside the composer
    const newChat = document.body.appendChild(document.createElement('button'))
    newChat.focus()
    c.switchTo('b')
    expect(newChat).toHaveFocus()
    c.switchTo(null)
    expect(input()).toHaveFocus()
    // out of the new chat (the first send, or a conversation opened from it): the docked composer takes it too
    newChat.focus()
    c.switchTo('c')
    expect(input()).toHaveFocus()
    newChat.remove()
  })

  it('shows what was typed in the dictation overlay when dictation starts', () => {
    const c = setup('a')
    fireEvent.change(input(), { target: { value: 'typed before' } })
    dictating.listening = true
    c.switchTo('a')
    expect(screen.getByTestId('dictation-overlay')).toHaveTextContent('typed before')
    dictating.listening = false
  })

  it('grows with its lines up to its max height after the key, and shrinks back when the send clears it (no field-sizing here)', async () => {
    setup('a')
    const field = input()
    // a line is 20 px, plus 16 px of padding; the box holds one line until its height is set
    Object.defineProperty(field, 'scrollHeight', { configurable: true, get: () => 16 + 20 * Math.max(1, Math.ceil(field.value.length / 50)) })
    Object.defineProperty(field, 'clientHeight', { configurable: true, get: () => parseFloat(field.style.height) || 36 })
    Object.defineProperty(field, 'offsetHeight', { configurable: true, get: () => Math.min(parseFloat(field.style.height) || 36, 240) })
    field.style.maxHeight = '240px'
    const type = async (value: string) => {
      fireEvent.change(field, { target: { value } })
      // the height follows after the key's frame
      await act(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 5))))
    }
    await type('x'.repeat(40))
    expect(field.style.height).toBe('')
    await type('x'.repeat(60))
    expect(field.style.height).toBe('56px')
    await type('x'.repeat(140))
    expect(field.style.height).toBe('76px')
    // deleting lines measures afresh
    await type('x'.repeat(90))
    expect(field.style.height).toBe('56px')
    // past the max height the field scrolls and its height stays
    await type('x'.repeat(600))
    expect(field.style.height).toBe('256px')
    await type('x'.repeat(700))
    expect(field.style.height).toBe('256px')
    fireEvent.keyDown(field, { key: 'Enter' })
    expect(field.style.height).toBe('')
  })

  it('glows in the brand colour while listening, more faintly with the focus', () => {
    dictating.listening = true
    const c = setup('a')
    expect(screen.getByTestId('chat-composer')).toHaveAttribute('data-glow', 'listening')
    expect(screen.getByTestId('chat-composer').className).toContain('rgba(61,214,185,0.45)')
    c.unmount()
    dictating.listening = false
    setup('a')
    fireEvent.focus(input())
    expect(screen.getByTestId('chat-composer')).toHaveAttribute('data-glow', 'focus')
  })

  it('shows an attached file with its kind\'s icon and colour and its name shortened around the extension', () => {
    const c = setup('a')
    act(() => c.handle.current!.addFiles([{ filename: 'quarterly-report-final.pdf', path: '/d/quarterly-report-final.pdf', status: 'uploaded' }]))
    const tile = screen.getByTestId('attachment-file')
    expect(tile).toHaveTextContent('quar...inal.pdf')
    expect(tile.querySelector('svg')).toHaveAttribute('data-color', '#e40F02')
  })

  it('keeps each conversation\'s text and attachments while switching, and the text after a remount', () => {
    const c = setup('a')
    fireEvent.change(input(), { target: { value: 'text in A' } })
    act(() => c.handle.current!.addFiles([folderFromPath('/srv/app')]))
    c.switchTo('b')
    expect(input().value).toBe('')
    expect(screen.queryByTestId('attachment-file')).toBeNull()
    c.switchTo('a')
    expect(input().value).toBe('text in A')
    expect(screen.getByTestId('attachment-file')).toHaveAttribute('data-path', '/srv/app')
    c.unmount()
    setup('a')
    expect(input().value).toBe('text in A')
  })

  it.each([
    ['', ['/a'], '[Folder: /a]'],
    ['hi', ['/a', '/b'], 'hi\n\n[Folder: /a\n/b]'],
  ])('Enter with the text "%s" and folders %j sends %j and clears the draft', (text, folders, sent) => {
    const c = setup('a')
    fireEvent.change(input(), { target: { value: text } })
    act(() => c.handle.current!.addFiles(folders.map(folderFromPath)))
    fireEvent.keyDown(input(), { key: 'Enter' })
    expect(c.actions.sendMessage).toHaveBeenCalledWith(sent, { images: undefined, files: undefined, conversationId: 'a' })
    expect(input().value).toBe('')
    expect(screen.queryByTestId('attachment-strip')).toBeNull()
  })

  it('send waits while a file uploads, even with text typed; Enter then says so and keeps text and file', async () => {
    const c = setup(null)
    fireEvent.change(input(), { target: { value: 'read this' } })
    expect(screen.getByTestId('chat-send')).toBeEnabled()
    act(() => c.handle.current!.addFiles([{ filename: 'big.pdf', status: 'uploading' }]))
    expect(screen.getByTestId('chat-send')).toBeDisabled()
    fireEvent.keyDown(input(), { key: 'Enter' })
    expect(c.actions.sendMessage).not.toHaveBeenCalled()
    expect(await screen.findByText('Wait until your files have finished uploading, then send.')).toBeInTheDocument()
    expect(input().value).toBe('read this')
    expect(screen.getByTestId('attachment-file')).toHaveAttribute('data-status', 'uploading')
  })
})
