// The "About" card (what the agent knows of its user) and the soul (the agent's own profile text).
import { ArrowClockwise, FloppyDisk, PencilSimple, Sparkle } from '@phosphor-icons/react'
import { useState } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { CenteredSpinner } from '@/features/knowledge'
import { BoundedMarkdown } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { useMemoryText, useSoul, useUpdateMemoryText, useUpdateSoul } from './hooks'

const MARKDOWN_STYLE =
  'stack-2 text-sm [&_a]:text-primary [&_a]:underline [&_h1]:text-xl [&_h1]:font-semibold [&_h2]:text-lg [&_h2]:font-semibold [&_h3]:font-semibold [&_ol]:list-decimal [&_ol]:pl-5 [&_ul]:list-disc [&_ul]:pl-5 [&_code]:rounded [&_code]:bg-muted [&_code]:px-1 [&_blockquote]:border-l-2 [&_blockquote]:pl-3 [&_blockquote]:text-muted-foreground'

/** Markdown without extensions, as the agent's questions are shown: no HTML, no picture loaded, bounded. */
export function MemoryMarkdown({ text, className }: { text: string; className?: string }) {
  return (
    <div className={cn(MARKDOWN_STYLE, className)}>
      <BoundedMarkdown content={text} gfm={false} />
    </div>
  )
}

/** Save and Cancel of a text being edited; Save waits for a change and for the last save to end. */
export function EditButtons({ dirty, saving, onSave, onCancel }: { dirty: boolean; saving: boolean; onSave: () => void; onCancel: () => void }) {
  const { t } = useI18n()
  return (
    <div className="flex gap-2">
      <Button size="sm" onClick={onSave} disabled={!dirty || saving}>
        <FloppyDisk />
        {saving ? t('common.saving') : t('memory.save')}
      </Button>
      <Button size="sm" variant="ghost" onClick={onCancel}>
        {t('common.cancel')}
      </Button>
    </div>
  )
}

export const MY_HUMAN = 'my_human'

export function MyHumanSection() {
  const { t } = useI18n()
  const { data, isLoading } = useMemoryText(MY_HUMAN)
  const update = useUpdateMemoryText()
  const stored = data?.content ?? ''
  const [edited, setEdited] = useState<string | null>(null)
  const [editing, setEditing] = useState(false)
  const shown = edited ?? stored
  const dirty = edited !== null && edited !== stored

  const close = () => {
    setEdited(null)
    setEditing(false)
  }
  const save = async () => {
    if (edited === null) return
    try {
      await update.mutateAsync({ category: MY_HUMAN, content: edited })
      close()
      toast.success(t('memory.saved'))
    } catch {
      toast.error(t('memory.saveFailed'))
    }
  }

  return (
    <section data-testid="my-human-card" className="rounded-xl border p-4">
      <div className="mb-3 flex items-center justify-between">
        <h3 className="text-sm font-semibold">{t('memory.about')}</h3>
        {editing ? (
          <EditButtons dirty={dirty} saving={update.isPending} onSave={() => void save()} onCancel={close} />
        ) : (
          <Button size="icon-sm" variant="ghost" aria-label={t('memory.editAbout')} onClick={() => setEditing(true)}>
            <PencilSimple />
          </Button>
        )}
      </div>
      {isLoading ? (
        <div className="flex justify-center py-6">
          <ArrowClockwise className="animate-spin text-muted-foreground" />
        </div>
      ) : editing ? (
        <textarea
          value={shown}
          onChange={(e) => setEdited(e.target.value)}
          placeholder={t('memory.aboutPlaceholder')}
          aria-label={t('memory.about')}
          className="min-h-[360px] w-full resize-none rounded-lg border bg-transparent p-3 font-mono text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
        />
      ) : shown ? (
        <MemoryMarkdown text={shown} className="text-xs" />
      ) : (
        <p className="text-sm text-muted-foreground">{t('memory.noData')}</p>
      )}
    </section>
  )
}

export function SoulSection() {
  const { t } = useI18n()
  const { data, isLoading } = useSoul()
  const update = useUpdateSoul()
  const stored = data?.content ?? ''
  const [edited, setEdited] = useState<string | null>(null)
  const dirty = edited !== null && edited !== stored

  const save = async () => {
    if (edited === null) return
    try {
      await update.mutateAsync(edited)
      setEdited(null)
    } catch {
      // the edited text stays in the area and Save comes back
    }
  }

  return (
    <div className="flex h-full flex-col gap-4 p-6" data-testid="soul-section">
      <div className="flex items-start justify-between gap-4">
        <div className="flex items-start gap-3">
          <Sparkle weight="fill" className="mt-1 size-5 text-primary" />
          <div>
            <h2 className="text-lg font-semibold">{t('memory.sections.soul')}</h2>
            <p className="text-sm text-muted-foreground">{t('memory.soulSubtitle')}</p>
          </div>
        </div>
        <Button size="sm" onClick={() => void save()} disabled={!dirty || update.isPending}>
          <FloppyDisk />
          {update.isPending ? t('common.saving') : t('memory.save')}
        </Button>
      </div>
      {isLoading ? (
        <CenteredSpinner className="flex-1" />
      ) : (
        <textarea
          value={edited ?? stored}
          onChange={(e) => setEdited(e.target.value)}
          placeholder={t('memory.soulPlaceholder')}
          aria-label={t('memory.sections.soul')}
          className="min-h-0 flex-1 resize-none rounded-lg border bg-transparent p-3 font-mono text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
        />
      )}
    </div>
  )
}
