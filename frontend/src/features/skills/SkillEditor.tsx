// The skill editor: identifier, title, icon, category, tags and the two markdown texts, over the page.
import {
  Code,
  Eye,
  FloppyDisk,
  LinkSimple,
  ListBullets,
  ListNumbers,
  PencilSimple,
  Plus,
  Quotes,
  Tag,
  TextB,
  TextHOne,
  TextHTwo,
  TextItalic,
  Trash,
  X,
} from '@phosphor-icons/react'
import { m } from 'motion/react'
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { BoundedMarkdown } from '@/features/messages'
import { useI18n, type I18nValue } from '@/i18n/i18n'
import { formatAccelerator } from '@/lib/acceleratorText'
import { cn } from '@/lib/utils'
import type { LearnedSkill } from './api'
import { useCreateLearnedSkill, useUpdateLearnedSkill } from './hooks'
import { SkillIcon } from './SkillIcon'
import { applyMarkdownOp, commitTag, isSkillCategory, sanitizeSkillId, shortcutOp, skillCategories, type MarkdownOp, type MarkdownWords, type Selection } from './skillRules'

export type FieldMode = 'write' | 'preview'


/** GitHub-flavoured markdown, as the agent's questions are shown: no HTML, no picture loaded, bounded. */
export function SkillMarkdown({ text }: { text: string }) {
  return (
    <div className="markdown-body text-sm [&_a]:text-primary">
      <BoundedMarkdown content={text} />
    </div>
  )
}

const TOOLBAR: (readonly [icon: ReactNode, op: MarkdownOp] | null)[] = [
  [<TextHOne key="h1" />, 'h1'],
  [<TextHTwo key="h2" />, 'h2'],
  null,
  [<TextB key="b" />, 'bold'],
  [<TextItalic key="i" />, 'italic'],
  [<Code key="c" />, 'code'],
  null,
  [<ListBullets key="ul" />, 'bullet'],
  [<ListNumbers key="ol" />, 'numbered'],
  [<Quotes key="q" />, 'quote'],
  null,
  [<span key="cb" className="font-mono text-[11px]">{'{ }'}</span>, 'codeBlock'],
  [<LinkSimple key="l" />, 'link'],
]

// The formatting shortcuts, on the platform's primary modifier (Ctrl, or ⌘ on a Mac).
const SHORTCUT_KEYS: Partial<Record<MarkdownOp, string>> = { bold: 'KeyB', italic: 'KeyI', code: 'KeyE', link: 'KeyK' }
const shortcutText = (key: string, t: I18nValue['t']) => formatAccelerator(`CommandOrControl+${key}`, undefined, t)

export interface MarkdownFieldEditorProps {
  value: string
  onChange: (value: string) => void
  mode: FieldMode
  onModeChange: (mode: FieldMode) => void
  placeholder: string
  label?: string
  required?: boolean
  minHeight?: string
}

/** A markdown text with a formatting toolbar and shortcuts in "write" mode, rendered in "preview" mode. */
export function MarkdownFieldEditor({
  value,
  onChange,
  mode,
  onModeChange,
  placeholder,
  label,
  required = false,
  minHeight = '320px',
}: MarkdownFieldEditorProps) {
  const { t } = useI18n()
  const toolbarLabel = (op: MarkdownOp) => {
    const key = SHORTCUT_KEYS[op]
    return t(`skills.toolbar.${op}`, key ? { keys: shortcutText(key, t) } : undefined)
  }
  const area = useRef<HTMLTextAreaElement>(null)
  const frame = useRef(0)
  useEffect(() => () => cancelAnimationFrame(frame.current), [])

  const run = (op: MarkdownOp) => {
    const el = area.current
    if (!el) return
    const words: MarkdownWords = {
      heading: t('skills.inserted.heading'),
      bold: t('skills.inserted.bold'),
      italic: t('skills.inserted.italic'),
      code: t('skills.inserted.code'),
      text: t('skills.inserted.text'),
    }
    const next: Selection = applyMarkdownOp({ text: value, start: el.selectionStart, end: el.selectionEnd }, op, words)
    onChange(next.text)
    cancelAnimationFrame(frame.current)
    frame.current = requestAnimationFrame(() => {
      el.focus()
      el.setSelectionRange(next.start, next.end)
    })
  }

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const op = shortcutOp(e)
    if (!op) return
    e.preventDefault()
    run(op)
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-1.5" data-testid={label ? `markdown-field-${label}` : undefined}>
      {label && (
        <div className="flex items-center justify-between">
          <span className="text-sm font-semibold">
            {label}
            {required && <span className="ml-0.5 text-destructive">*</span>}
          </span>
          <div className="flex rounded-md bg-muted p-0.5 text-xs">
            {(['write', 'preview'] as const).map((m) => (
              <button
                key={m}
                type="button"
                aria-pressed={mode === m}
                onClick={() => onModeChange(m)}
                className={cn(
                  'flex items-center gap-1 rounded px-2 py-0.5 text-muted-foreground',
                  mode === m && 'bg-background text-foreground shadow-sm',
                )}
              >
                {m === 'write' ? <PencilSimple size={12} /> : <Eye size={12} />}
                {m === 'write' ? t('skills.write') : t('skills.preview')}
              </button>
            ))}
          </div>
        </div>
      )}
      <div className="flex min-h-0 flex-1 flex-col overflow-hidden rounded-lg border focus-within:ring-[3px] focus-within:ring-ring/50">
        {mode === 'write' ? (
          <>
            <div role="toolbar" className="flex flex-wrap items-center gap-0.5 border-b bg-muted/40 px-1 py-0.5">
              {TOOLBAR.map((item, i) =>
                item === null ? (
                  <span key={`sep-${i}`} className="mx-1 h-4 w-px bg-border" />
                ) : (
                  <Tooltip key={item[1]}>
                    <TooltipTrigger asChild>
                      <Button
                        type="button"
                        variant="ghost"
                        size="icon-xs"
                        aria-label={toolbarLabel(item[1])}
                        // keep the text field's selection while clicking
                        onMouseDown={(e) => e.preventDefault()}
                        onClick={() => run(item[1])}
                      >
                        {item[0]}
                      </Button>
                    </TooltipTrigger>
                    <TooltipContent>{toolbarLabel(item[1])}</TooltipContent>
                  </Tooltip>
                ),
              )}
            </div>
            <textarea
              ref={area}
              value={value}
              onChange={(e) => onChange(e.target.value)}
              onKeyDown={onKeyDown}
              placeholder={placeholder}
              required={required}
              aria-label={label}
              spellCheck
              style={{ minHeight }}
              className="min-h-0 flex-1 resize-none bg-transparent p-3 font-mono text-sm outline-none placeholder:text-muted-foreground"
            />
          </>
        ) : (
          <div className="flex-1 overflow-y-auto p-3" style={{ minHeight }} data-testid="markdown-preview">
            {value.trim() ? <SkillMarkdown text={value} /> : <p className="text-sm text-muted-foreground italic">{t('skills.nothingToPreview')}</p>}
          </div>
        )}
      </div>
    </div>
  )
}

export function EditorField({ label, hint, className, children }: { label: string; hint?: string; className?: string; children: ReactNode }) {
  return (
    <label className={cn('flex min-w-0 flex-col gap-1.5', className)}>
      <span className="flex items-baseline gap-2">
        <span className="text-[11px] font-medium tracking-wider text-muted-foreground uppercase">{label}</span>
        {hint && <span className="text-[11px] text-muted-foreground/70">{hint}</span>}
      </span>
      {children}
    </label>
  )
}

export interface SkillEditorProps {
  skill?: LearnedSkill
  onClose: () => void
  onDelete?: () => void
  deleting?: boolean
}

/** Calls `onClose` on Escape anywhere in the window. */
function useCloseOnEscape(onClose: () => void) {
  const closeRef = useRef(onClose)
  useEffect(() => {
    closeRef.current = onClose
  })
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current()
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [])
}

/** The tags and the one being typed, which Enter, a comma, leaving the field or saving adds. */
function useTagDraft(initial: string[]) {
  const [tags, setTags] = useState<string[]>(initial)
  const [pendingTag, setPendingTag] = useState('')
  const commitPending = (text: string) => {
    const next = commitTag(tags, text)
    setTags(next.tags)
    if (next.cleared) setPendingTag('')
    return next.tags
  }
  const onTagKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' || e.key === ',') {
      e.preventDefault()
      commitPending(pendingTag)
    } else if (e.key === 'Backspace' && pendingTag === '' && tags.length > 0) {
      setTags(tags.slice(0, -1))
    }
  }
  return { tags, setTags, pendingTag, setPendingTag, commitPending, onTagKeyDown }
}

/** Creates a skill (no `skill`) or changes one; closes on Escape anywhere, the backdrop, X or Cancel. */
export function SkillEditor({ skill, onClose, onDelete, deleting = false }: SkillEditorProps) {
  const { t } = useI18n()
  const editing = skill !== undefined
  const [skillId, setSkillId] = useState(skill?.skill_id ?? '')
  const [title, setTitle] = useState(skill?.title ?? '')
  const [problem, setProblem] = useState(skill?.problem ?? '')
  const [solution, setSolution] = useState(skill?.solution ?? '')
  const tagDraft = useTagDraft(skill?.tags ?? [])
  const [category, setCategory] = useState(skill?.category ?? 'other')
  const [icon, setIcon] = useState(skill?.icon ?? '')
  const [problemMode, setProblemMode] = useState<FieldMode>('write')
  const [solutionMode, setSolutionMode] = useState<FieldMode>('write')
  const create = useCreateLearnedSkill()
  const update = useUpdateLearnedSkill()
  const saving = create.isPending || update.isPending
  useCloseOnEscape(onClose)

  const submit = async (e: FormEvent) => {
    e.preventDefault()
    if (saving) return
    const sentTags = tagDraft.commitPending(tagDraft.pendingTag)
    const payload = { title, problem, solution, tags: sentTags, category, icon: icon || null }
    if (editing) {
      try {
        await update.mutateAsync({ skillId: skill.skill_id, payload })
        toast.success(t('skills.skillUpdated'))
        onClose()
      } catch {
        toast.error(t('skills.skillUpdateError'))
      }
      return
    }
    const id = skillId.trim()
    if (!id) {
      toast.error(t('skills.skillIdRequired'))
      return
    }
    try {
      await create.mutateAsync({ skill_id: id, ...payload })
      toast.success(t('skills.skillCreated'))
      onClose()
    } catch {
      toast.error(t('skills.skillCreateError'))
    }
  }

  const heading = editing ? t('skills.editSkill') : t('skills.newSkill')
  const subtitle = title || (editing ? skill.title : t('skills.newSkill'))

  return (
    <m.div
      data-testid="skill-editor-backdrop"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-3 backdrop-blur-sm"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      onClick={onClose}
    >
      <m.form
        role="dialog"
        aria-label={heading}
        data-testid="skill-editor"
        onSubmit={submit}
        onClick={(e) => e.stopPropagation()}
        initial={{ opacity: 0, scale: 0.97, y: 8 }}
        animate={{ opacity: 1, scale: 1, y: 0 }}
        exit={{ opacity: 0, scale: 0.97, y: 8 }}
        transition={{ type: 'spring', damping: 28, stiffness: 320 }}
        className="flex h-full max-h-[calc(100%-1rem)] w-full max-w-[1440px] flex-col overflow-hidden rounded-xl border bg-background shadow-2xl"
      >
        <header className="flex items-center gap-3 border-b px-5 py-3">
          <div className="flex size-10 shrink-0 items-center justify-center rounded-lg bg-muted">
            <SkillIcon icon={icon || skill?.icon || null} faviconUrl={null} size={20} />
          </div>
          <div className="min-w-0 flex-1">
            <h2 className="text-base font-semibold">{heading}</h2>
            <p className="truncate text-xs text-muted-foreground">{subtitle}</p>
          </div>
          <Button type="button" variant="ghost" size="icon-sm" aria-label={t('common.close')} onClick={onClose}>
            <X />
          </Button>
        </header>

        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-5 py-4">
          <div className="grid grid-cols-1 gap-3 md:grid-cols-12">
            <EditorField label={t('skills.skillId')} hint={editing ? undefined : t('skills.skillIdHint')} className="md:col-span-4">
              <Input
                value={skillId}
                onChange={(e) => setSkillId(sanitizeSkillId(e.target.value))}
                placeholder={t('skills.idPlaceholder')}
                required={!editing}
                readOnly={editing}
                className={cn('font-mono', editing && 'cursor-not-allowed text-muted-foreground')}
              />
            </EditorField>
            <EditorField label={t('skills.titleLabel')} className="md:col-span-6">
              <Input value={title} onChange={(e) => setTitle(e.target.value)} placeholder={t('skills.titlePlaceholder')} required />
            </EditorField>
            <EditorField label={t('skills.icon')} hint={t('skills.iconHint')} className="md:col-span-2">
              <Input value={icon} onChange={(e) => setIcon(e.target.value)} placeholder="🔧" maxLength={4} className="text-center" />
            </EditorField>
            <EditorField label={t('skills.category')} className="md:col-span-3">
              <CategorySelect value={category} onChange={setCategory} />
            </EditorField>
            <EditorField label={t('skills.tags')} className="md:col-span-9">
              <TagsInput draft={tagDraft} />
            </EditorField>
          </div>
          <div className="flex min-h-0 flex-1 flex-col gap-4 lg:flex-row">
            <div className="flex min-h-[280px] flex-col lg:w-2/5">
              <MarkdownFieldEditor
                label={t('skills.problem')}
                required
                value={problem}
                onChange={setProblem}
                mode={problemMode}
                onModeChange={setProblemMode}
                placeholder={t('skills.problemPlaceholder')}
              />
            </div>
            <div className="flex min-h-[280px] flex-col lg:w-3/5">
              <MarkdownFieldEditor
                label={t('skills.solution')}
                required
                value={solution}
                onChange={setSolution}
                mode={solutionMode}
                onModeChange={setSolutionMode}
                placeholder={t('skills.solutionPlaceholder')}
              />
            </div>
          </div>
        </div>

        <EditorFooter editing={editing} saving={saving} deleting={deleting} onDelete={onDelete} onClose={onClose} />
      </m.form>
    </m.div>
  )
}

function CategorySelect({ value, onChange }: { value: string; onChange: (category: string) => void }) {
  const { t } = useI18n()
  return (
    <Select value={value} onValueChange={onChange}>
      <SelectTrigger className="w-full" aria-label={t('skills.category')}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {!isSkillCategory(value) && <SelectItem value={value}>{value}</SelectItem>}
        {skillCategories.map((c) => (
          <SelectItem key={c} value={c}>
            {t(`skills.categories.${c}`)}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  )
}

function TagsInput({ draft }: { draft: ReturnType<typeof useTagDraft> }) {
  const { t } = useI18n()
  const { tags, setTags, pendingTag, setPendingTag, commitPending, onTagKeyDown } = draft
  return (
    <div className="flex min-h-8 flex-wrap items-center gap-1 rounded-lg border border-input px-2 py-1 focus-within:ring-[3px] focus-within:ring-ring/50">
      <Tag size={14} className="text-muted-foreground" />
      {tags.map((tag) => (
        <span key={tag} data-testid="skill-tag" className="flex items-center gap-0.5 rounded bg-muted px-1.5 py-0.5 text-xs">
          {tag}
          <button type="button" aria-label={t('skills.removeTag', { tag })} onClick={() => setTags(tags.filter((x) => x !== tag))}>
            <X size={10} />
          </button>
        </span>
      ))}
      <input
        value={pendingTag}
        onChange={(e) => setPendingTag(e.target.value)}
        onKeyDown={onTagKeyDown}
        onBlur={() => {
          if (pendingTag.trim()) commitPending(pendingTag)
        }}
        placeholder={tags.length === 0 ? t('skills.tagsPlaceholder') : undefined}
        aria-label={t('skills.tags')}
        className="min-w-[8ch] flex-1 bg-transparent text-sm outline-none placeholder:text-muted-foreground"
      />
    </div>
  )
}

/** Delete (asked once more) for a skill being changed, Cancel and Save. */
function EditorFooter({
  editing,
  saving,
  deleting,
  onDelete,
  onClose,
}: {
  editing: boolean
  saving: boolean
  deleting: boolean
  onDelete?: () => void
  onClose: () => void
}) {
  const { t } = useI18n()
  const [confirming, setConfirming] = useState(false)
  return (
    <footer className="flex items-center gap-2 border-t px-5 py-3">
      {editing && onDelete && (
        confirming ? (
            <div key="confirm" className="flex items-center gap-2">
              <span className="text-sm text-destructive">{t('skills.deleteConfirm')}</span>
              <Button type="button" variant="destructive" size="sm" disabled={deleting} onClick={onDelete}>
                <Trash />
                {deleting ? t('skills.deleting') : t('common.confirm')}
              </Button>
              <Button type="button" variant="ghost" size="sm" onClick={() => setConfirming(false)}>
                {t('common.cancel')}
              </Button>
            </div>
          ) : (
            <Button key="delete" type="button" variant="ghost" size="sm" className="text-destructive" onClick={() => setConfirming(true)}>
              <Trash />
              {t('common.delete')}
            </Button>
          )
      )}
      <div className="ml-auto flex items-center gap-2">
        <span className="hidden items-center gap-1 text-xs text-muted-foreground lg:flex">
          <PencilSimple size={12} />
          {['Markdown', ...Object.values(SHORTCUT_KEYS).map((key) => shortcutText(key, t))].join(' · ')}
        </span>
        <Button type="button" variant="ghost" onClick={onClose}>
          {t('common.cancel')}
        </Button>
        <Button type="submit" className="min-w-[140px]" disabled={saving}>
          {editing ? <FloppyDisk /> : <Plus />}
          {saving ? t('common.saving') : editing ? t('skills.saveChanges') : t('skills.createSkill')}
        </Button>
      </div>
    </footer>
  )
}
