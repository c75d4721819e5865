// The composer's pieces: its draft per conversation, what adds attachments, the "@" path mention and the
// attach menu.
import { ArrowUp, Books, FolderSimplePlus, Paperclip, Stop, UploadSimple } from '@phosphor-icons/react'
import { memo, useCallback, useEffect, useRef, useState, useSyncExternalStore, type ClipboardEvent, type Dispatch, type RefObject, type SetStateAction } from 'react'
import { Button } from '@/components/ui/button'
import { WithTooltip } from '@/components/ui/tooltip'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { useUploadToCloud, type CloudDocument } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { loadChatDraft, saveChatDraft } from './chatStorage'
import { addUnique, fileFromPath, folderFromPath, insertPath, isComposerImage, MAX_INPUT_IMAGE_BYTES, mentionAt, type ComposerFile, type ImageAttachment } from './composerLogic'

export const readDataUrl = (blob: Blob) =>
  new Promise<string>((resolve, reject) => {
    const r = new FileReader()
    r.onload = () => resolve(String(r.result))
    r.onerror = () => reject(r.error ?? new Error('read failed'))
    r.readAsDataURL(blob)
  })

/**
 * The unsent text and attachments: saved when the conversation changes or the composer goes, restored when it
 * comes back. The text lives in the field itself while it is typed: a key renders nothing. Whether the text is
 * blank is a small store that only Send reads (`useBlank`), so the first key renders the button alone, not
 * the composer; `shown` is the text as last set here (by dictation, a suggestion or a draft) or taken by
 * `showTyped`, for what shows it elsewhere.
 */
export function useComposerDraft(conversationId: string | null, field: RefObject<HTMLTextAreaElement | null>) {
  const [initial] = useState(() => loadChatDraft(conversationId))
  const text = useRef(initial.text)
  const [shown, setShown] = useState(initial.text)
  const [blank] = useState(() => blankStore(!initial.text.trim()))
  const setBlank = blank.set
  const [images, setImages] = useState<ImageAttachment[]>(initial.images)
  const [files, setFiles] = useState<ComposerFile[]>(initial.files)
  const state = useRef({ images, files })
  state.current = { images, files }
  const saved = () => ({ text: text.current, ...state.current, contextIds: [] })
  // the field's height follows its lines after the key's own frame: the character shows first
  const fit = useRef({ pending: false, shrink: false })
  /** After a key: the field's text, read back; renders nothing (Send alone when the text turns blank or not). */
  const typed = useCallback(
    (value: string) => {
      const f = fit.current
      f.shrink ||= value.length < text.current.length
      text.current = value
      setBlank(!value.trim())
      if (f.pending) return
      f.pending = true
      requestAnimationFrame(() =>
        setTimeout(() => {
          fitToText(field.current, f.shrink)
          f.pending = f.shrink = false
        }),
      )
    },
    [field, setBlank],
  )
  /** Sets the text from code: the field, the blank state and `shown`. */
  const setText = useCallback(
    (value: string) => {
      text.current = value
      if (field.current && field.current.value !== value) field.current.value = value
      setBlank(!value.trim())
      setShown(value)
      fitToText(field.current, true)
    },
    [field, setBlank],
  )
  const getText = useCallback(() => text.current, [])
  /** `shown` takes the typed text (a key sets the field alone), for what shows it from now on. */
  const showTyped = useCallback(() => setShown(text.current), [])
  const key = useRef(conversationId)
  /** A first message opened conversation `id`, whose screen follows: what is typed meanwhile is its draft. The
   *  field keeps the focus, as on entering a conversation (Send, turned into Stop, held it). */
  const follow = useCallback(
    (id: string) => {
      key.current = id
      if (!document.activeElement?.closest('[role="dialog"],[role="menu"]')) field.current?.focus()
    },
    [field],
  )
  useEffect(() => {
    if (key.current === conversationId) return
    const fromNewChat = key.current === null
    saveChatDraft(key.current, saved())
    key.current = conversationId
    const d = loadChatDraft(conversationId)
    setText(d.text)
    // nothing attached on either side (a first send, a new chat): the lists stay, and nothing renders again
    setImages((v) => (v.length === 0 && d.images.length === 0 ? v : d.images))
    setFiles((v) => (v.length === 0 && d.files.length === 0 ? v : d.files))
    // Into or out of a new chat the page changes screens, and this composer stands for a newly mounted one: the
    // field takes the focus (an open dialog or menu keeps it).
    if ((conversationId === null || fromNewChat) && !document.activeElement?.closest('[role="dialog"],[role="menu"]')) field.current?.focus()
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [conversationId])
  useEffect(() => {
    // take the focus only when nothing holds it (an open menu or dialog keeps it)
    const active = document.activeElement
    if (!active || active === document.body) field.current?.focus()
    fitToText(field.current, true)
    return () => saveChatDraft(key.current, saved())
    // once, on mount
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])
  /** Empties the draft; the send may replace this composer before it renders again: nothing is left to save. */
  const clear = () => {
    state.current = { images: [], files: [] }
    setText('')
    setImages([])
    setFiles([])
    saveChatDraft(conversationId, { text: '', images: [], files: [], contextIds: [] })
  }
  return { initialText: initial.text, getText, typed, shown, showTyped, blank, setText, images, setImages, files, setFiles, clear, follow }
}

const sizesToText = typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports('field-sizing', 'content')

/**
 * Where the engine cannot size a field to its text (WebKitGTK has no `field-sizing: content`), its height
 * follows its lines from here, up to the style sheet's max-height: the field is contained, so reading its
 * text's height lays out the field alone, and its height (which moves the page around it) changes only
 * when a line comes or goes (after a key, once its frame has shown the character). `mayShrink`: the text may
 * have lost lines, so the height is measured afresh.
 */
function fitToText(el: HTMLTextAreaElement | null, mayShrink = false) {
  if (!el || sizesToText) return
  if (mayShrink && el.style.height) el.style.height = ''
  const height = el.scrollHeight
  if (height <= el.clientHeight) return
  // past the max-height the field scrolls: its height stays
  const max = parseFloat(getComputedStyle(el).maxHeight)
  if (!(el.offsetHeight >= max)) el.style.height = `${height}px`
}

export interface BlankStore {
  get: () => boolean
  set: (value: boolean) => void
  subscribe: (listener: () => void) => () => void
}

function blankStore(initial: boolean): BlankStore {
  let value = initial
  const listeners = new Set<() => void>()
  return {
    get: () => value,
    // only a change tells the listeners
    set: (next) => {
      if (next === value) return
      value = next
      for (const l of listeners) l()
    },
    subscribe: (listener) => {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
  }
}

/** Whether the draft's text is blank, rendering its caller alone when that turns. */
export const useBlank = (store: BlankStore) => useSyncExternalStore(store.subscribe, store.get)

type Setter<T> = Dispatch<SetStateAction<T>>

/** What adds attachments: picked or pasted browser files (uploaded when the shell gives no path), the shell's pickers, Docs. */
export function useComposerAttachments(setImages: Setter<ImageAttachment[]>, setFiles: Setter<ComposerFile[]>) {
  const { t } = useI18n()
  const upload = useUploadToCloud()
  const desktop = getDesktopAPI()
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
    [desktop, upload, setImages, setFiles],
  )
  const importFromComputer = async (fallback: () => void) => {
    if (!desktop) {
      fallback()
      return
    }
    const paths = await desktop.selectFiles(undefined, t('dialog.chooseFiles')).catch(() => null)
    if (paths?.length) setFiles((v) => addUnique(v, paths.map(fileFromPath)))
  }
  const addFolder = async () => {
    const path = await desktop?.selectFolder(t('dialog.chooseFolder')).catch(() => null)
    if (path) setFiles((v) => addUnique(v, [folderFromPath(path)]))
  }
  const attachDocs = (docs: CloudDocument[]) =>
    setFiles((v) => addUnique(v, docs.map((d) => ({ file_id: d.id, filename: d.title || d.filename || d.id, status: 'uploaded' as const }))))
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
  return { addBrowserFiles, importFromComputer, addFolder, attachDocs, onPaste, canPickFolder: Boolean(desktop?.selectFolder) }
}

interface PickerState {
  open: boolean
  query: string
  start: number
  range: [number, number] | null
}
const CLOSED_PICKER: PickerState = { open: false, query: '', start: -1, range: null }

/** The "@" path picker: opened by typing "@", inserting the chosen path at the mention. */
export function usePathMention(getText: () => string, setText: (text: string) => void, field: RefObject<HTMLTextAreaElement | null>) {
  const [picker, setPicker] = useState<PickerState>(CLOSED_PICKER)
  const close = useCallback(() => {
    setPicker(CLOSED_PICKER)
    field.current?.focus()
  }, [field])
  const pick = (path: string) => {
    const el = field.current
    const text = getText()
    const caret = el?.selectionStart ?? text.length
    const [from, to] = picker.range ?? [picker.start, caret]
    const r = insertPath(text, from, to, path)
    setText(r.text)
    setPicker((p) => ({ ...p, query: '', range: r.range }))
    requestAnimationFrame(() => {
      el?.focus()
      el?.setSelectionRange(r.caret, r.caret)
    })
  }
  /** After the text changed: an "@" ending at the caret opens the picker. */
  const typed = (value: string, caret: number) => {
    if (picker.open) return
    const m = mentionAt(value, caret)
    if (m) setPicker({ open: true, query: m.query, start: m.start, range: null })
  }
  return { open: picker.open, query: picker.query, close, pick, typed }
}

export const AttachMenu = memo(function AttachMenu({ onComputer, onFolder, onDocs }: { onComputer: () => void; onFolder: (() => void) | null; onDocs: () => void }) {
  const { t } = useI18n()
  return (
    <DropdownMenu>
      <WithTooltip label={t('chat.importFromComputer')}>
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="icon-sm" className="rounded-full" aria-label={t('chat.importFromComputer')} data-testid="attach-menu">
            <Paperclip />
          </Button>
        </DropdownMenuTrigger>
      </WithTooltip>
      <DropdownMenuContent side="top" align="start">
        <DropdownMenuItem data-testid="attach-computer" onSelect={onComputer}>
          <UploadSimple /> {t('chat.importFromComputer')}
        </DropdownMenuItem>
        {onFolder && (
          <DropdownMenuItem data-testid="attach-folder" onSelect={onFolder}>
            <FolderSimplePlus /> {t('chat.addFolder')}
          </DropdownMenuItem>
        )}
        <DropdownMenuItem data-testid="attach-docs" onSelect={onDocs}>
          <Books /> {t('chat.importFromDocs')}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  )
})

/** Send, disabled while there is nothing to send (blank text, no attachment) or a file is uploading; Stop while an answer comes. */
export const SendOrStop = memo(function SendOrStop({ generating, blank, attached, uploading, onSend, onStop }: { generating: boolean; blank: BlankStore; attached: boolean; uploading: boolean; onSend: () => void; onStop: () => void }) {
  const { t } = useI18n()
  const disabled = (useBlank(blank) && !attached) || uploading
  return generating ? (
    <WithTooltip label={t('chat.stopGeneration')}>
      <Button size="icon-sm" className="rounded-full" aria-label={t('chat.stopGeneration')} data-testid="chat-stop" onClick={onStop}>
        <Stop weight="fill" />
      </Button>
    </WithTooltip>
  ) : (
    <WithTooltip label={t('composer.send')}>
      {/* a disabled button takes no pointer: the tooltip sits on a wrapper */}
      <span className="inline-flex">
        <Button size="icon-sm" className="rounded-full" aria-label={t('composer.send')} data-testid="chat-send" disabled={disabled} onClick={onSend}>
          <ArrowUp />
        </Button>
      </span>
    </WithTooltip>
  )
})
