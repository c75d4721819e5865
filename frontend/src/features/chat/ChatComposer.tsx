// The chat page's message box: attachments, the text with its "@" path picker, the model, reasoning and
// integrations controls, and send or stop. Each conversation keeps its unsent text and attachments.
import { ArrowUp, FolderSimplePlus, Paperclip, Stop, UploadSimple, Books } from '@phosphor-icons/react'
import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState, type ChangeEvent, type ClipboardEvent, type KeyboardEvent } from 'react'
import { Button } from '@/components/ui/button'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { useUploadToCloud, type CloudDocument } from '@/features/knowledge'
import { DictationButton, DictationOverlay, useComposerDictation } from '@/features/media'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { useSettings } from '@/lib/settings'
import { cn } from '@/lib/utils'
import { AttachmentStrip, DocsAttachDialog, PathPicker } from './attachments'
import { useChatActions, useChatStatus, useSettingsContext } from './chatContexts'
import { loadChatDraft, saveChatDraft } from './chatStorage'
import {
  addUnique,
  DOCUMENT_ACCEPT,
  fileFromPath,
  folderFromPath,
  IMAGE_ACCEPT,
  insertPath,
  isComposerImage,
  MAX_INPUT_IMAGE_BYTES,
  mentionAt,
  submission,
  type ComposerFile,
  type ImageAttachment,
} from './composerLogic'
import { ContextsButton, SkillsButton } from './composerButtons'
import { IntegrationsDialog, ModelPicker, ReasoningPicker } from './pickers'

export interface ComposerHandle {
  addImages: (images: ImageAttachment[]) => void
  addFiles: (files: ComposerFile[]) => void
  setText: (text: string) => void
  openFilePicker: () => void
}

const readDataUrl = (blob: Blob) =>
  new Promise<string>((resolve, reject) => {
    const r = new FileReader()
    r.onload = () => resolve(String(r.result))
    r.onerror = () => reject(r.error ?? new Error('read failed'))
    r.readAsDataURL(blob)
  })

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
  const upload = useUploadToCloud()
  const [text, setTextState] = useState(() => loadChatDraft(conversationId).text)
  const [images, setImages] = useState<ImageAttachment[]>(() => loadChatDraft(conversationId).images)
  const [files, setFiles] = useState<ComposerFile[]>(() => loadChatDraft(conversationId).files)
  const [docsOpen, setDocsOpen] = useState(false)
  const [picker, setPicker] = useState<{ open: boolean; query: string; start: number; range: [number, number] | null }>({ open: false, query: '', start: -1, range: null })
  const [focused, setFocused] = useState(false)
  const dictation = useComposerDictation(text, setTextState)
  const field = useRef<HTMLTextAreaElement>(null)
  const fileInput = useRef<HTMLInputElement>(null)
  const desktop = getDesktopAPI()

  // Drafts: saved when the conversation changes or the composer goes, restored when it comes back.
  const state = useRef({ text, images, files })
  state.current = { text, images, files }
  const key = useRef(conversationId)
  useEffect(() => {
    if (key.current === conversationId) return
    saveChatDraft(key.current, state.current)
    key.current = conversationId
    const d = loadChatDraft(conversationId)
    setTextState(d.text)
    setImages(d.images)
    setFiles(d.files)
  }, [conversationId])
  useEffect(() => {
    // take the focus only when nothing holds it (an open menu or dialog keeps it)
    const active = document.activeElement
    if (!active || active === document.body) field.current?.focus()
    return () => saveChatDraft(key.current, state.current)
  }, [])

  const focusEnd = (value: string) =>
    requestAnimationFrame(() => {
      const el = field.current
      if (!el) return
      el.focus()
      el.setSelectionRange(value.length, value.length)
    })

  const addBrowserFiles = useCallback(
    async (list: File[]) => {
      const imgs = list.filter((f) => isComposerImage(f.type))
      const others = list.filter((f) => !isComposerImage(f.type))
      const read: ImageAttachment[] = []
      for (const f of imgs) {
        if (f.size > MAX_INPUT_IMAGE_BYTES) {
          console.warn(`Image ${f.name} too large (max 20MB)`)
          continue
        }
        const url = await readDataUrl(f)
        read.push({ data: url.slice(url.indexOf(',') + 1), media_type: f.type, preview_url: URL.createObjectURL(f), filename: f.name })
      }
      if (read.length) setImages((v) => [...v, ...read])
      for (const f of others) {
        const path = desktop?.getPathForFile(f) ?? ''
        if (path) {
          setFiles((v) => [...v, { file: f, filename: f.name, path, status: 'uploaded' }])
          continue
        }
        const entry: ComposerFile = { file: f, filename: f.name, status: 'uploading' }
        setFiles((v) => [...v, entry])
        const form = new FormData()
        form.append('file', f)
        upload.mutateAsync(form).then(
          (r) => setFiles((v) => v.map((x) => (x === entry ? { ...x, file_id: r.file_id, status: r.file_id ? 'uploaded' : 'error' } : x))),
          (err: unknown) => {
            console.error(`Failed to upload ${f.name}:`, err)
            setFiles((v) => v.map((x) => (x === entry ? { ...x, status: 'error' } : x)))
          },
        )
      }
    },
    [desktop, upload],
  )

  useImperativeHandle(
    ref,
    () => ({
      addImages: (added) => setImages((v) => [...v, ...added]),
      addFiles: (added) => setFiles((v) => addUnique(v, added)),
      setText: (value) => {
        setTextState(value)
        focusEnd(value)
      },
      openFilePicker: () => fileInput.current?.click(),
    }),
    [],
  )

  const importFromComputer = async () => {
    if (!desktop) {
      fileInput.current?.click()
      return
    }
    const paths = await desktop.selectFiles().catch(() => null)
    if (paths?.length) setFiles((v) => addUnique(v, paths.map(fileFromPath)))
  }
  const addFolder = async () => {
    const path = await desktop?.selectFolder().catch(() => null)
    if (path) setFiles((v) => addUnique(v, [folderFromPath(path)]))
  }
  const attachDocs = (docs: CloudDocument[]) =>
    setFiles((v) => addUnique(v, docs.map((d) => ({ file_id: d.id, filename: d.title || d.filename || d.id, status: 'uploaded' as const }))))

  const nothing = !text.trim() && images.length === 0 && files.length === 0
  const uploading = files.some((f) => f.status === 'uploading')
  const submit = () => {
    if (nothing) return
    if (dictation.listening) dictation.validate()
    const out = submission(text, files)
    sendMessage(out.text, { images: images.length ? images.map(({ data, media_type, filename }) => ({ data, media_type, filename })) : undefined, files: out.files.length ? out.files : undefined, conversationId: conversationId ?? undefined })
    for (const i of images) URL.revokeObjectURL(i.preview_url)
    // the send may replace this composer before it renders again: nothing is left to save
    state.current = { text: '', images: [], files: [] }
    setTextState('')
    setImages([])
    setFiles([])
    saveChatDraft(conversationId, { text: '', images: [], files: [] })
  }

  const closePicker = useCallback(() => {
    setPicker({ open: false, query: '', start: -1, range: null })
    field.current?.focus()
  }, [])
  const pickPath = (path: string) => {
    const el = field.current
    const caret = el?.selectionStart ?? text.length
    const [from, to] = picker.range ?? [picker.start, caret]
    const r = insertPath(text, from, to, path)
    setTextState(r.text)
    setPicker((p) => ({ ...p, query: '', range: r.range }))
    requestAnimationFrame(() => {
      el?.focus()
      el?.setSelectionRange(r.caret, r.caret)
    })
  }

  const onChange = (e: ChangeEvent<HTMLTextAreaElement>) => {
    const value = e.target.value
    setTextState(value)
    if (!picker.open) {
      const m = mentionAt(value, e.target.selectionStart ?? value.length)
      if (m) setPicker({ open: true, query: m.query, start: m.start, range: null })
    }
  }
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (picker.open) return
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault()
      submit()
    }
  }
  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const items = [...e.clipboardData.items].filter((i) => i.type.startsWith('image/'))
    if (items.length === 0) return
    e.preventDefault()
    for (const item of items) {
      const f = item.getAsFile()
      if (!f) continue
      void readDataUrl(f).then((url) => setImages((v) => [...v, { data: url.slice(url.indexOf(',') + 1), media_type: item.type, preview_url: URL.createObjectURL(f), filename: f.name || 'Image' }]))
    }
  }

  const models = settings.data?.available_models ?? []
  const effectiveModel = model || selectedModel

  return (
    <div
      data-testid="chat-composer"
      className={cn(
        'relative flex flex-col rounded-xl border border-border bg-background transition-shadow duration-300',
        focused && 'shadow-[0_0_0_1px_rgba(61,214,185,0.25),0_0_20px_rgba(61,214,185,0.10)]',
        className,
      )}
      onFocus={() => setFocused(true)}
      onBlur={() => setFocused(false)}
    >
      <PathPicker query={picker.query} visible={picker.open} field={field} onSelect={pickPath} onClose={closePicker} />
      <AttachmentStrip
        images={images}
        files={files}
        onRemoveImage={(i) => {
          URL.revokeObjectURL(images[i]?.preview_url ?? '')
          setImages((v) => v.filter((_, j) => j !== i))
        }}
        onRemoveFile={(i) => setFiles((v) => v.filter((_, j) => j !== i))}
      />
      {dictation.listening && (
        <p className="flex items-center gap-2 px-3 pt-2 text-xs text-muted-foreground">
          <span className="size-2 animate-pulse rounded-full bg-[rgb(61,214,185)]" /> {t('voice.listening')}
        </p>
      )}
      <textarea
        ref={field}
        data-testid="chat-input"
        className="field-sizing-content max-h-[15rem] min-h-10 resize-none bg-transparent px-3 py-2 text-sm outline-none"
        placeholder={dictation.listening ? t('voice.speakNow') : t('composer.placeholder')}
        value={text}
        rows={1}
        onChange={onChange}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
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
          void addBrowserFiles(list)
        }}
      />
      <div className="flex items-center gap-1 px-2 pb-2">
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="icon-sm" className="rounded-full" title={t('composer.importComputer')} aria-label={t('composer.importComputer')} data-testid="attach-menu">
              <Paperclip />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent side="top" align="start">
            <DropdownMenuItem data-testid="attach-computer" onSelect={() => void importFromComputer()}>
              <UploadSimple /> {t('composer.importComputer')}
            </DropdownMenuItem>
            {desktop?.selectFolder && (
              <DropdownMenuItem data-testid="attach-folder" onSelect={() => void addFolder()}>
                <FolderSimplePlus /> {t('composer.addFolder')}
              </DropdownMenuItem>
            )}
            <DropdownMenuItem data-testid="attach-docs" onSelect={() => setDocsOpen(true)}>
              <Books /> {t('composer.importDocs')}
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
        <SkillsButton />
        <ContextsButton conversationId={conversationId} />
        <IntegrationsDialog conversationId={conversationId} />
        <div className="flex-1" />
        <ModelPicker
          models={models}
          configuredProviders={settings.data?.configured_providers ?? {}}
          selectedModel={effectiveModel}
          onSelect={(id) => {
            if (conversationId) onModelChange?.(conversationId, id)
            setSelectedModel(id)
          }}
        />
        <ReasoningPicker />
        <DictationButton dictation={dictation} disabled={isLoading} />
        {isLoading ? (
          <Button size="icon-sm" className="rounded-full" title={t('composer.stop')} aria-label={t('composer.stop')} data-testid="chat-stop" onClick={stopGeneration}>
            <Stop weight="fill" />
          </Button>
        ) : (
          <Button size="icon-sm" className="rounded-full" title={t('composer.send')} aria-label={t('composer.send')} data-testid="chat-send" disabled={nothing || uploading} onClick={submit}>
            <ArrowUp />
          </Button>
        )}
      </div>
      <DocsAttachDialog open={docsOpen} onOpenChange={setDocsOpen} onAttach={attachDocs} />
      <DictationOverlay dictation={dictation} text={text} />
    </div>
  )
})
