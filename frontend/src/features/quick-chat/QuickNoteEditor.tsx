// A quick note written inside the bar: saves itself 600 ms after each change and once after opening.
import { Check } from '@phosphor-icons/react'
import { useEffect, useRef, useState } from 'react'
import { useI18n } from '@/i18n/i18n'
import { NOTE_SAVE_MS } from './bar'

type Badge = 'none' | 'saving' | 'saved'

export default function QuickNoteEditor({ noteId, save }: { noteId: string; save: (id: string, title: string, body: string) => Promise<void> }) {
  const { t } = useI18n()
  const [title, setTitle] = useState('')
  const [body, setBody] = useState('')
  const [badge, setBadge] = useState<Badge>('none')
  const bodyRef = useRef<HTMLTextAreaElement>(null)
  const saveRef = useRef(save)
  saveRef.current = save
  const untitledRef = useRef('')
  untitledRef.current = t('quickChat.untitledNote')
  const badgeRef = useRef(badge)
  badgeRef.current = badge

  useEffect(() => bodyRef.current?.focus(), [])

  useEffect(() => {
    let live = true
    const timer = setTimeout(() => {
      const before = badgeRef.current
      setBadge('saving')
      saveRef.current(noteId, title.trim() ? title : untitledRef.current, body).then(
        () => live && setBadge('saved'),
        (e: unknown) => {
          console.error('[QuickChat] note save failed:', e)
          if (live) setBadge(before)
        },
      )
    }, NOTE_SAVE_MS)
    return () => {
      live = false
      clearTimeout(timer)
    }
  }, [noteId, title, body])

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2 px-4 pb-3 pt-3" data-testid="quick-note">
      <div className="flex items-center gap-2">
        <input
          className="flex-1 bg-transparent text-base font-semibold outline-none placeholder:text-muted-foreground"
          placeholder={t('quickChat.noteTitle')}
          value={title}
          onChange={(e) => setTitle(e.target.value)}
        />
        {badge === 'saving' && (
          <span className="flex items-center gap-1 text-xs text-muted-foreground">
            <span className="size-1.5 animate-pulse rounded-full bg-current" />
            {t('quickChat.noteSaving')}
          </span>
        )}
        {badge === 'saved' && (
          <span className="flex items-center text-xs text-muted-foreground">
            <Check className="size-3" /> {t('quickChat.noteSaved')}
          </span>
        )}
      </div>
      <textarea
        ref={bodyRef}
        className="min-h-0 flex-1 resize-none bg-transparent text-sm outline-none placeholder:text-muted-foreground"
        placeholder={t('quickChat.notePlaceholder')}
        value={body}
        onChange={(e) => setBody(e.target.value)}
      />
    </div>
  )
}
