// The learned skills: search, a grid of cards, the empty states and the editor; also as a dialog.
import { BookOpen, MagnifyingGlass, Plus } from '@phosphor-icons/react'
import { formatDistanceToNow } from 'date-fns'
import { fr as frLocale } from 'date-fns/locale'
import { AnimatePresence } from 'motion/react'
import { useMemo, useState, type ReactNode } from 'react'
import { toast } from 'sonner'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { EmptyState } from '@/components/ui/empty-state'
import { CenteredSpinner } from '@/features/knowledge'
import { useI18n } from '@/i18n/i18n'
import type { LearnedSkill } from './api'
import { useDebouncedValue, useDeleteLearnedSkill, useLearnedSkills } from './hooks'
import { SkillEditor } from './SkillEditor'
import { SkillIcon } from './SkillIcon'
import { isSkillCategory, skillMatches } from './skillRules'

export const SKILLS_SEARCH_DELAY_MS = 250

function ageOf(iso: string, french: boolean): string {
  const date = new Date(iso)
  if (Number.isNaN(date.getTime())) return ''
  return formatDistanceToNow(date, { addSuffix: true, locale: french ? frLocale : undefined })
}

export function SkillCard({ skill, onSelect }: { skill: LearnedSkill; onSelect: () => void }) {
  const { t, locale } = useI18n()
  return (
    <div
      data-testid="skill-card"
      className="relative flex h-full flex-col gap-2 rounded-xl border bg-card p-4 transition-colors focus-within:ring-[3px] focus-within:ring-ring/50 hover:border-foreground/20 hover:bg-muted/40"
    >
      <button type="button" aria-label={skill.title} onClick={onSelect} className="absolute inset-0 rounded-xl outline-none" />
      <div className="flex size-10 items-center justify-center rounded-lg bg-muted">
        <SkillIcon icon={skill.icon} faviconUrl={skill.favicon_url} size={22} />
      </div>
      <h3 className="text-base font-semibold">{skill.title}</h3>
      <p className="line-clamp-3 text-sm text-muted-foreground">{skill.problem}</p>
      <div className="mt-auto flex flex-col gap-1 pt-1 text-xs text-muted-foreground">
        <div className="flex flex-wrap items-center gap-1">
          <Badge variant="secondary" className="capitalize">
            {isSkillCategory(skill.category) ? t(`skills.categories.${skill.category}`) : skill.category}
          </Badge>
          {skill.tags.slice(0, 3).map((tag) => (
            <span key={tag} data-testid="skill-card-tag">
              · {tag}
            </span>
          ))}
        </div>
        <div>
          {skill.times_used}× {t('skills.used').toLowerCase()} · {ageOf(skill.created_at, locale === 'fr')}
        </div>
      </div>
    </div>
  )
}

export function SkillsEmptyState({ icon, title, description, action }: { icon?: ReactNode; title: string; description: string; action?: ReactNode }) {
  return <EmptyState icon={icon} title={title} description={description} action={action} className="mx-auto max-w-sm" />
}

export function SkillsPage() {
  const { t } = useI18n()
  const { data, isLoading } = useLearnedSkills()
  const remove = useDeleteLearnedSkill()
  const [search, setSearch] = useState('')
  const applied = useDebouncedValue(search, SKILLS_SEARCH_DELAY_MS)
  const [selected, setSelected] = useState<LearnedSkill | null>(null)
  const [creating, setCreating] = useState(false)
  const skills = useMemo(() => (data ?? []).filter((s) => skillMatches(s, applied)), [data, applied])

  const close = () => {
    setSelected(null)
    setCreating(false)
  }

  const deleteSkill = async (skill: LearnedSkill) => {
    try {
      await remove.mutateAsync(skill.skill_id)
      toast.success(t('skills.skillDeleted'))
      setSelected((current) => (current?.skill_id === skill.skill_id ? null : current))
    } catch {
      toast.error(t('skills.skillDeleteError'))
    }
  }

  const newSkillButton = (
    <Button className="rounded-full" onClick={() => setCreating(true)}>
      <Plus />
      {t('skills.newSkill')}
    </Button>
  )

  let body: ReactNode
  if (isLoading && skills.length === 0) body = <CenteredSpinner />
  else if (skills.length > 0)
    body = (
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 xl:grid-cols-3">
        {skills.map((s) => (
          <SkillCard key={s.skill_id} skill={s} onSelect={() => setSelected(s)} />
        ))}
      </div>
    )
  else if (applied.trim())
    body = (
      <SkillsEmptyState
        title={t('skills.noMatching')}
        description={t('skills.noMatchingDescription')}
        action={
          <Button variant="outline" size="sm" onClick={() => setSearch('')}>
            {t('skills.clearSearch')}
          </Button>
        }
      />
    )
  else
    body = (
      <SkillsEmptyState
        icon={<BookOpen className="text-primary" />}
        title={t('skills.noSkills')}
        description={t('skills.noSkillsDescription')}
        action={newSkillButton}
      />
    )

  return (
    <div className="flex h-full w-full flex-col overflow-y-auto" data-testid="skills-page">
      <div className="mx-auto flex w-full max-w-6xl flex-1 flex-col gap-4 p-6">
        <div className="flex flex-col gap-2 sm:flex-row sm:items-center">
          <div className="relative flex-1">
            <MagnifyingGlass className="absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground" />
            <input
              type="search"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              placeholder={t('skills.searchPlaceholder')}
              className="h-9 w-full rounded-full border border-input bg-transparent pr-3 pl-8 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
            />
          </div>
          {newSkillButton}
        </div>
        {body}
      </div>
      <AnimatePresence>
        {(creating || selected) && (
          <SkillEditor
            key={selected?.skill_id ?? 'new'}
            skill={selected ?? undefined}
            deleting={remove.isPending}
            onClose={close}
            onDelete={selected ? () => void deleteSkill(selected) : undefined}
          />
        )}
      </AnimatePresence>
    </div>
  )
}
