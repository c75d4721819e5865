// The chat page's message box: attachments, the text with its "@" path picker, the model, reasoning and
// integrations controls, and send or stop. Each conversation keeps its unsent text and attachments.
import { forwardRef, useImperativeHandle, useLayoutEffect, useRef, useState, type ChangeEvent, type KeyboardEvent } from 'react'
import { toast } from 'sonner'
import { DictationButton, DictationOverlay, useComposerDictation } from '@/features/media'
import { useI18n } from '@/i18n/i18n'
import { useSettings } from '@/lib/settings'
import { useLatest } from '@/lib/useLatest'
import { cn } from '@/lib/utils'
import { AttachmentStrip, PathPicker } from './attachments'
import { DocsAttachDialog } from './DocsAttachDialog'
import { AttachMenu, SendOrStop, useComposerAttachments, useComposerDraft, usePathMention } from './ChatComposerParts'
import { useChatActions, useChatStatus, useSettingsContext } from './chatContexts'
import { addUnique, DOCUMENT_ACCEPT, IMAGE_ACCEPT, submission, type ComposerFile, type ImageAttachment } from './composerLogic'
import { ContextsButton, SkillsButton } from './composerButtons'
import { IntegrationsDialog, ModelPicker, ReasoningPicker } from './pickers'

/** The frame's outline in the brand colour: strong while listening, faint with the focus. */
const GLOW = {
  listening: 'shadow-[0_0_0_2px_rgba(61,214,185,0.45),0_0_24px_rgba(61,214,185,0.18)]',
  focus: 'shadow-[0_0_0_1px_rgba(61,214,185,0.25),0_0_20px_rgba(61,214,185,0.10)]',
  none: '',
}

const NO_MODELS: never[] = []
const NO_PROVIDERS: Record<string, boolean> = {}

function focusEnd(field: HTMLTextAreaElement | null, value: string) {
  requestAnimationFrame(() => {
    if (!field) return
    field.focus()
    field.setSelectionRange(value.length, value.length)
  })
}

export interface ComposerHandle {
  addImages: (images: ImageAttachment[]) => void
  addFiles: (files: ComposerFile[]) => void
  setText: (text: string) => void
  openFilePicker: () => void
}

export interface ChatComposerProps {
  conversationId: string | null
  /** The conversation's own model, when it has one; the picker otherwise shows the selected model. */
  model?: string | null
  /** Keeps a model chosen here with the conversation. */
  onModelChange?: (conversationId: string, model: string) => void
  className?: string
}

// Props rather than the conversation store: the store changes with every list refresh, and the composer
// would render again each time (several times around an answer's first byte).
export const ChatComposer = forwardRef<ComposerHandle, ChatComposerProps>(function ChatComposer({ conversationId, model, onModelChange, className }, ref) {
  const { t } = useI18n()
  const { sendMessage, stopGeneration } = useChatActions()
  const { isLoading } = useChatStatus()
  const { selectedModel, setSelectedModel } = useSettingsContext()
  const settings = useSettings()
  const field = useRef<HTMLTextAreaElement>(null)
  const fileInput = useRef<HTMLInputElement>(null)
  const draft = useComposerDraft(conversationId, field)
  const { getText, setText: setTextState, images, setImages, files, setFiles } = draft
  const [docsOpen, setDocsOpen] = useState(false)
  const [focused, setFocused] = useState(false)
  const dictation = useComposerDictation(getText, setTextState)
  const attach = useComposerAttachments(setImages, setFiles)
  const mention = usePathMention(getText, setTextState, field)
  // the overlay shows the text as it is when dictation starts, typed or not
  const { showTyped } = draft
  useLayoutEffect(() => {
    if (dictation.listening) showTyped()
  }, [dictation.listening, showTyped])

  useImperativeHandle(
    ref,
    () => ({
      addImages: (added) => setImages((v) => [...v, ...added]),
      addFiles: (added) => setFiles((v) => addUnique(v, added)),
      setText: (value) => {
        setTextState(value)
        focusEnd(field.current, value)
      },
      openFilePicker: () => fileInput.current?.click(),
    }),
    [setImages, setFiles, setTextState],
  )

  const attached = images.length > 0 || files.length > 0
  const uploading = files.some((f) => f.status === 'uploading')
  // read when sent: a key that turns the text blank or not renders Send alone, not this composer
  const submit = () => {
    if (draft.blank.get() && !attached) return
    // a file still uploading would go without its content: nothing is sent, nothing is cleared
    if (uploading) {
      toast.info(t('composer.uploadPending'))
      return
    }
    if (dictation.listening) dictation.validate()
    const out = submission(getText(), files)
    const sentTo = sendMessage(out.text, { images: images.length ? images.map(({ data, media_type, filename }) => ({ data, media_type, filename })) : undefined, files: out.files.length ? out.files : undefined, conversationId: conversationId ?? undefined })
    for (const i of images) URL.revokeObjectURL(i.preview_url)
    draft.clear()
    if (sentTo && sentTo !== conversationId) draft.follow(sentTo)
  }

  // a key renders the composer only when "@" opens the picker
  const onChange = (e: ChangeEvent<HTMLTextAreaElement>) => {
    const value = e.target.value
    draft.typed(value)
    mention.typed(value, e.target.selectionStart ?? value.length)
  }
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (mention.open) return
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault()
      submit()
    }
  }
  const glow = dictation.listening ? 'listening' : focused ? 'focus' : 'none'
  const models = settings.data?.available_models ?? NO_MODELS
  const effectiveModel = model || selectedModel
  // The toolbar's pieces are memoised and given stable callbacks: a new conversation or an answer starting
  // renders this composer again, not its menus, tooltips and dialogs.
  const onSend = useLatest(submit)
  const onComputer = useLatest(() => void attach.importFromComputer(() => fileInput.current?.click()))
  const onFolder = useLatest(() => void attach.addFolder())
  const onDocs = useLatest(() => setDocsOpen(true))
  const onAttachDocs = useLatest(attach.attachDocs)
  const onPick = useLatest(mention.pick)
  const onRemoveImage = useLatest((i: number) => {
    URL.revokeObjectURL(images[i]?.preview_url ?? '')
    setImages((v) => v.filter((_, j) => j !== i))
  })
  const onRemoveFile = useLatest((i: number) => setFiles((v) => v.filter((_, j) => j !== i)))
  const onSelectModel = useLatest((id: string) => {
    if (conversationId) onModelChange?.(conversationId, id)
    setSelectedModel(id)
  })

  return (
    <div
      data-testid="chat-composer"
      data-glow={glow}
      className={cn('relative flex flex-col rounded-xl border border-border bg-background transition-shadow duration-300', GLOW[glow], className)}
      onFocus={() => setFocused(true)}
      onBlur={() => setFocused(false)}
    >
      <PathPicker query={mention.query} visible={mention.open} field={field} onSelect={onPick} onClose={mention.close} />
      <AttachmentStrip images={images} files={files} onRemoveImage={onRemoveImage} onRemoveFile={onRemoveFile} />
      {dictation.listening && (
        <p className="flex items-center gap-2 px-3 pt-2 text-xs text-muted-foreground">
          <span className="size-2 animate-pulse rounded-full bg-[rgb(61,214,185)]" /> {t('chat.listening')}
        </p>
      )}
      {/* Where the field cannot size to its text, its size never follows a key: contained, a key lays out and
          paints the field alone, not the page's flex boxes around it. */}
      <textarea
        ref={field}
        data-testid="chat-input"
        className="field-sizing-content max-h-[13.5rem] min-h-10 resize-none bg-transparent px-3 py-2 text-sm outline-none not-supports-[field-sizing:content]:contain-strict"
        placeholder={dictation.listening ? t('chat.speakNow') : t('chat.askOrvik')}
        defaultValue={draft.initialText}
        rows={1}
        onChange={onChange}
        onKeyDown={onKeyDown}
        onPaste={attach.onPaste}
      />
      <input
        ref={fileInput}
        type="file"
        multiple
        hidden
        data-testid="composer-file-input"
        accept={`${IMAGE_ACCEPT},${DOCUMENT_ACCEPT}`}
        onChange={(e) => {
          const list = [...(e.target.files ?? [])]
          e.target.value = ''
          void attach.addBrowserFiles(list)
        }}
      />
      <div className="flex items-center gap-1 px-2 pb-2">
        <AttachMenu onComputer={onComputer} onFolder={attach.canPickFolder ? onFolder : null} onDocs={onDocs} />
        <SkillsButton />
        <ContextsButton conversationId={conversationId} />
        <IntegrationsDialog conversationId={conversationId} />
        <div className="flex-1" />
        <ModelPicker
          models={models}
          configuredProviders={settings.data?.configured_providers ?? NO_PROVIDERS}
          selectedModel={effectiveModel}
          onSelect={onSelectModel}
        />
        <ReasoningPicker />
        <DictationButton dictation={dictation} disabled={isLoading} />
        <SendOrStop generating={isLoading} blank={draft.blank} attached={attached} uploading={uploading} onSend={onSend} onStop={stopGeneration} />
      </div>
      <DocsAttachDialog open={docsOpen} onOpenChange={setDocsOpen} onAttach={onAttachDocs} />
      <DictationOverlay dictation={dictation} text={draft.shown} />
    </div>
  )
})
