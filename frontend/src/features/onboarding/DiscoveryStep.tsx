// The discovery step: the user agrees first, then sees what was found while the agent speaks a summary,
// then reviews it (any found line can be dropped) and saves the profile text.
import { MagnifyingGlass, X } from '@phosphor-icons/react'
import { AnimatePresence, m } from 'motion/react'
import { useEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { playAudio } from '@/features/media'
import { useProfile, useUpdateProfile, type Profile } from '@/features/organisations'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { approveComputerFacts, speakText, useDiscoverUser, useNodeStatus, useSaveMyHuman } from './api'
import {
  buildMyHumanText,
  discoveryRows,
  foundLines,
  foundSomething,
  keptComputerFacts,
  spokenSummary,
  suggestUses,
  summaryChips,
  usageCategories,
  usageLabelKeys,
  withoutLines,
  type DiscoveredUser,
  type DiscoveryRow,
} from './profile'
import { StepFrame, type StepProps } from './steps'

type Phase = 'consent' | 'narration' | 'review'

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms))

/** The account names for the name typed here, when the account has no first name yet: the app greets the
 * user by it. The first word is the first name; the rest the last name, sent only when the account has none. */
export function profileNames(typed: string, profile: Profile): { first_name: string; last_name?: string } | null {
  const words = typed.trim().split(/\s+/).filter(Boolean)
  if (words.length === 0 || profile.first_name?.trim()) return null
  const rest = words.slice(1).join(' ')
  return profile.last_name?.trim() || !rest ? { first_name: words[0] } : { first_name: words[0], last_name: rest }
}

/** Once the discovery is in: the name found, and the uses it suggests, where the user has not filled them. */
function usePrefill(record: DiscoveredUser | undefined, setName: Dispatch<SetStateAction<string>>, setUses: Dispatch<SetStateAction<string[]>>) {
  const prefilled = useRef(false)
  useEffect(() => {
    if (!record || prefilled.current) return
    prefilled.current = true
    if (record.name) setName((n) => (n === '' ? (record.name ?? '') : n))
    const suggested = suggestUses(record)
    if (suggested.length) setUses((u) => (u.length ? u : suggested))
  }, [record, setName, setUses])
}

/** The narration: the agent speaks the summary of what was found, then the review follows. */
function useNarration(
  phase: Phase,
  setPhase: (phase: Phase) => void,
  loading: boolean,
  record: DiscoveredUser | undefined,
  rows: DiscoveryRow[],
  summary: string,
  language: string,
) {
  useEffect(() => {
    if (phase !== 'narration' || loading || !record) return
    if (rows.length === 0) {
      setPhase('review')
      return
    }
    let abandoned = false
    void (async () => {
      await wait(400)
      if (abandoned) return
      const spoken = summary ? await speakText(summary, 'neutral', language) : null
      if (abandoned) return
      if (spoken?.success && spoken.audio_base64) {
        void playAudio(spoken.audio_base64, 'discovery-summary')
        await wait(spoken.duration_ms || 2000)
      }
      await wait(300)
      if (!abandoned) setPhase('review')
    })()
    return () => {
      abandoned = true
    }
  }, [phase, setPhase, loading, record, rows, summary, language])
}

export function DiscoveryStep({ onNext }: StepProps) {
  const { t, locale } = useI18n()
  const [phase, setPhase] = useState<Phase>('consent')
  const [agreed, setAgreed] = useState(false)
  const discovery = useDiscoverUser(agreed)
  const record = discovery.data
  const node = useNodeStatus(agreed)
  const [name, setName] = useState('')
  const [uses, setUses] = useState<string[]>([])
  const [notes, setNotes] = useState('')
  const [removed, setRemoved] = useState<ReadonlySet<string>>(new Set())
  const [saving, setSaving] = useState(false)
  const save = useSaveMyHuman()
  const profile = useProfile()
  const updateProfile = useUpdateProfile()
  const rows = useMemo(() => discoveryRows(record, t), [record, t])
  const summary = useMemo(() => spokenSummary(record, t), [record, t])
  usePrefill(record, setName, setUses)
  // the summary is in the interface's language, so is the voice that speaks it
  useNarration(phase, setPhase, discovery.isLoading, record, rows, summary, locale)

  async function onSave() {
    setSaving(true)
    try {
      const kept = withoutLines(record, removed)
      if (name.trim() !== '' || uses.length > 0 || notes.trim() !== '' || kept) {
        await save.mutateAsync(buildMyHumanText(name, '', uses, notes, kept))
        // what the review kept of the computer is all its scan may gather; a failure leaves it gathering nothing
        if (record) await approveComputerFacts(keptComputerFacts(kept)).catch(() => undefined)
        // the text is saved: an account that cannot be read or updated only gets a warning
        if (await setAccountName()) toast.success(t('onboarding.saved'))
        else toast.warning(t('onboarding.accountNameFailed'))
      }
      onNext()
    } catch {
      toast.error(t('onboarding.saveFailed'))
    } finally {
      setSaving(false)
    }
  }

  /** Gives the account the typed name when it has none; false when the account could not be read or updated. */
  async function setAccountName(): Promise<boolean> {
    if (name.trim() === '') return true
    try {
      const known = profile.data ?? (await profile.refetch()).data
      if (!known) return false
      const names = profileNames(name, known)
      if (names) await updateProfile.mutateAsync(names)
      return true
    } catch {
      return false
    }
  }

  if (phase === 'consent') {
    return (
      <StepFrame
        icon={<MagnifyingGlass weight="duotone" />}
        title={t('onboarding.consentTitle')}
        description={t('onboarding.consentDesc')}
        // declining the look around still leads to the review: what the user types there is kept
        onSkip={() => setPhase('review')}
        primary={
          <Button
            onClick={() => {
              setAgreed(true)
              setPhase('narration')
            }}
          >
            {t('onboarding.consentAgree')}
          </Button>
        }
      >
        <p className="rounded-xl border bg-muted/40 p-4 text-sm text-muted-foreground">{t('onboarding.consentNever')}</p>
      </StepFrame>
    )
  }

  if (phase === 'narration') return <DiscoveryNarration discovery={discovery} rows={rows} onWithout={() => setPhase('review')} />

  const nodePackage = node.data?.status === 'not_found' ? (node.data.package ?? 'nodejs') : null
  return (
    <AnimatePresence mode="wait">
      <DiscoveryReview
        key="review"
        discovered={record}
        removed={removed}
        onRemove={(id) => setRemoved((s) => new Set(s).add(id))}
        name={name}
        setName={setName}
        uses={uses}
        toggleUse={(u) => setUses((list) => (list.includes(u) ? list.filter((x) => x !== u) : [...list, u]))}
        notes={notes}
        setNotes={setNotes}
        saving={saving}
        nodePackage={nodePackage}
        onSave={() => void onSave()}
        onSkip={onNext}
      />
    </AnimatePresence>
  )
}

/** What was found, row by row, while the agent speaks; on failure, retry or go on without it. */
function DiscoveryNarration({ discovery, rows, onWithout }: { discovery: ReturnType<typeof useDiscoverUser>; rows: DiscoveryRow[]; onWithout: () => void }) {
  const { t } = useI18n()
  return (
    <m.div className="mx-auto flex h-full w-full max-w-[32rem] flex-col justify-center gap-3 px-6" initial={{ opacity: 0 }} animate={{ opacity: 1 }} data-testid="discovery-narration">
      <h1 className="text-center text-2xl font-bold">{t('onboarding.discoveryTitle')}</h1>
      {discovery.isLoading && <p className="text-center text-sm text-muted-foreground">{t('common.loading')}</p>}
      {discovery.isError && (
        <div role="alert" className="flex flex-col items-center gap-3 text-sm">
          <p className="text-destructive">{t('onboarding.discoveryFailed')}</p>
          <div className="flex gap-2">
            <Button variant="outline" onClick={() => void discovery.refetch()}>
              {t('onboarding.retry')}
            </Button>
            <Button onClick={onWithout}>{t('onboarding.discoveryWithout')}</Button>
          </div>
        </div>
      )}
      {discovery.data &&
        rows.map((row, i) => (
          <m.div
            key={row.icon}
            className="rounded-lg bg-muted/50 px-4 py-3"
            initial={{ opacity: 0, x: -20 }}
            animate={{ opacity: 1, x: 0 }}
            transition={{ duration: 0.2, ease: 'easeOut', delay: i * 0.12 }}
            data-testid="discovery-row"
          >
            <div className="flex items-center gap-3">
              <span>{row.icon}</span>
              <span>{row.text}</span>
            </div>
            {row.pills && (
              <div className="mt-2 flex flex-wrap gap-1 pl-8">
                {row.pills.map((p) => (
                  <span key={p} className="rounded-full bg-primary/10 px-2 py-0.5 text-xs text-primary">
                    {p}
                  </span>
                ))}
              </div>
            )}
          </m.div>
        ))}
    </m.div>
  )
}

export function DiscoverySummary({ discovered }: { discovered: DiscoveredUser | undefined }) {
  const { t } = useI18n()
  const chips = summaryChips(discovered, t)
  if (chips.length === 0) return null
  return (
    <div className="flex flex-wrap gap-2" data-testid="discovery-summary">
      {chips.map((c) => (
        <span key={c} className="rounded-full bg-background px-2.5 py-1 text-xs">
          {c}
        </span>
      ))}
    </div>
  )
}

interface ReviewProps {
  discovered: DiscoveredUser | undefined
  removed: ReadonlySet<string>
  onRemove: (id: string) => void
  name: string
  setName: (v: string) => void
  uses: string[]
  toggleUse: (u: string) => void
  notes: string
  setNotes: (v: string) => void
  saving: boolean
  nodePackage: string | null
  onSave: () => void
  onSkip: () => void
}

export function DiscoveryReview(p: ReviewProps) {
  const { t } = useI18n()
  const lines = foundLines(p.discovered).filter((l) => !p.removed.has(l.id))
  const kept = withoutLines(p.discovered, p.removed)
  return (
    <StepFrame
      icon="✨"
      title={foundSomething(kept) ? t('onboarding.discoveryTitle') : t('onboarding.discoveryTellMe')}
      onSkip={p.onSkip}
      primary={
        <Button onClick={p.onSave} disabled={p.saving}>
          {p.saving ? t('common.saving') : t('onboarding.looksGood')}
        </Button>
      }
    >
      <div className="flex max-h-[60vh] flex-col gap-3 overflow-y-auto rounded-xl border bg-muted/40 p-4">
        <DiscoverySummary discovered={kept} />
        <label className="flex flex-col gap-1 text-sm font-medium">
          {t('onboarding.name')}
          <input
            className="rounded-md border bg-background px-3 py-2 font-normal"
            value={p.name}
            placeholder={t('onboarding.namePlaceholder')}
            onChange={(e) => p.setName(e.target.value)}
          />
        </label>
        <div className="flex flex-col gap-1 text-sm font-medium">
          {t('onboarding.whatUseMeFor')}
          <div className="flex flex-wrap gap-1.5">
            {usageCategories.map((u) => (
              <button
                key={u}
                type="button"
                aria-pressed={p.uses.includes(u)}
                onClick={() => p.toggleUse(u)}
                className={cn('rounded-full border px-2.5 py-1 text-xs font-normal', p.uses.includes(u) ? 'border-primary bg-primary/10 text-primary' : 'bg-muted text-muted-foreground')}
              >
                {t(usageLabelKeys[u])}
              </button>
            ))}
          </div>
        </div>
        <label className="flex flex-col gap-1 text-sm font-medium">
          {t('onboarding.anythingElse')}
          <textarea
            rows={2}
            className="resize-none rounded-md border bg-background px-3 py-2 font-normal"
            value={p.notes}
            placeholder={t('onboarding.notesPlaceholder')}
            onChange={(e) => p.setNotes(e.target.value)}
          />
        </label>
        {lines.length > 0 && (
          <div className="flex flex-col gap-1 text-sm" data-testid="found-lines">
            <span className="font-medium">{t('onboarding.foundLines')}</span>
            {lines.map((line) => (
              <div key={line.id} className="flex items-center gap-2 text-xs" data-testid="found-line">
                <span className="shrink-0 text-muted-foreground">{t(line.labelKey)}</span>
                <span className="min-w-0 flex-1 truncate" title={line.value}>
                  {line.value}
                </span>
                <Button variant="ghost" size="icon-xs" aria-label={`${t('onboarding.removeLine')} ${t(line.labelKey)}`} onClick={() => p.onRemove(line.id)}>
                  <X />
                </Button>
              </div>
            ))}
          </div>
        )}
        {p.nodePackage && <p className="text-xs text-muted-foreground">{t('onboarding.nodeMissing', { package: p.nodePackage })}</p>}
      </div>
    </StepFrame>
  )
}
