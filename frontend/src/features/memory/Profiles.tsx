// The user's and the company's profiles in the account memory. A re-read keeps what the user is editing,
// and a save sends the freshest record with only the user's changes laid over it.
import { Buildings, Check, SpinnerGap } from '@phosphor-icons/react'
import { useEffect, useState, type ReactNode } from 'react'
import { toast } from 'sonner'
import { Avatar, AvatarFallback, AvatarImage } from '@/components/ui/avatar'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { CenteredSpinner } from '@/features/knowledge'
import { useProfile } from '@/features/organisations'
import { loadableImage } from '@/features/skills'
import { useI18n } from '@/i18n/i18n'
import type { AccountMemory, ProfileRecord } from './api'
import { useAccountMemory, useFreshAccountMemory, useUpdateAccountMemory } from './hooks'
import {
  blankRecord,
  COMPANY_FIELDS,
  completedProfile,
  initialsOf,
  isDirty,
  PROFILE_FIELDS,
  rebaseEdits,
  recordToSave,
  sizedAvatarUrl,
  type CloudNames,
} from './memoryRules'
import { MyHumanSection } from './MemoryTexts'

export function LabeledField({ label, value, onChange, type, disabled }: { label: string; value: string | null; onChange: (v: string | null) => void; type?: string; disabled?: boolean }) {
  return (
    <label className="flex flex-col gap-1">
      <span className="text-xs text-muted-foreground">{label}</span>
      <Input
        type={type}
        value={value ?? ''}
        placeholder={label}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}
      />
    </label>
  )
}

/**
 * A form over one part of the account memory: follows the stored state, keeps the user's edits across
 * re-reads, and saves them onto the freshest record.
 */
function useRecordForm(part: 'profile' | 'company', saved: ProfileRecord | undefined, fields: readonly string[], cloud?: CloudNames) {
  const [state, setState] = useState<{ base?: ProfileRecord; form: ProfileRecord }>(() => ({ form: blankRecord(fields) }))
  const savedText = saved === undefined ? '' : JSON.stringify(saved)
  useEffect(() => {
    if (!savedText) return
    const next = JSON.parse(savedText) as ProfileRecord
    setState((s) => ({ base: next, form: rebaseEdits(s.base, s.form, next) }))
  }, [savedText])
  const { t } = useI18n()
  const update = useUpdateAccountMemory()
  const fresh = useFreshAccountMemory()

  const save = async () => {
    const { base, form } = state
    if (!base) return
    try {
      const latest: AccountMemory = await fresh()
      await update.mutateAsync(recordToSave(latest, part, base, form, cloud))
      toast.success(t('memory.saved'))
    } catch {
      toast.error(t('memory.saveFailed'))
    }
  }
  const set = (field: string) => (v: string | null) => setState((s) => ({ ...s, form: { ...s.form, [field]: v } }))
  return {
    form: state.form,
    set,
    dirty: isDirty(state.base, state.form),
    saving: update.isPending,
    save,
    cancel: () => setState((s) => (s.base ? { ...s, form: { ...s.base } } : s)),
  }
}

export function UserProfileSection() {
  const { t } = useI18n()
  const { data: cloud } = useProfile()
  const { data: memory, isLoading } = useAccountMemory()
  const saved = memory ? completedProfile(memory.profile, cloud) : undefined
  const { form, set, dirty, saving, save, cancel } = useRecordForm('profile', saved, PROFILE_FIELDS, cloud)
  const picture = cloud?.picture_url && loadableImage(cloud.picture_url) ? sizedAvatarUrl(cloud.picture_url) : undefined

  if (isLoading)
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-muted-foreground">
        <SpinnerGap className="size-6 animate-spin" />
        {t('memory.loadingProfile')}
      </div>
    )

  const field = (label: string, key: string, type?: string) => (
    <LabeledField label={label} value={form[key] ?? null} onChange={set(key)} type={type} disabled={saving} />
  )
  return (
    <div className="flex h-full flex-col gap-6 overflow-y-auto p-6" data-testid="user-profile-section">
      <div className="flex items-center gap-4">
        <Avatar className="size-14 ring-2 ring-border">
          {picture && <AvatarImage src={picture} alt={`${form.first_name ?? ''} ${form.last_name ?? ''}`} referrerPolicy="no-referrer" />}
          <AvatarFallback data-testid="profile-initials">{initialsOf(form.first_name, form.last_name)}</AvatarFallback>
        </Avatar>
        <h2 className="text-lg font-semibold">{t('memory.sections.userProfile')}</h2>
      </div>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        {field(t('memory.profile.firstName'), 'first_name')}
        {field(t('memory.profile.lastName'), 'last_name')}
        {field(t('memory.profile.jobTitle'), 'title')}
        {field(t('memory.profile.email'), 'email', 'email')}
        {field(t('memory.profile.phone'), 'phone')}
        {field(t('memory.profile.birthday'), 'birthday')}
        {field(t('memory.profile.location'), 'location')}
        {field(t('memory.profile.address'), 'address')}
      </div>
      <div className="flex justify-end gap-2">
        <Button variant="outline" disabled={saving} onClick={cancel}>
          {t('common.cancel')}
        </Button>
        <Button disabled={!dirty || saving} onClick={() => void save()}>
          {saving && <SpinnerGap className="animate-spin" />}
          {t('memory.save')}
        </Button>
      </div>
      <MyHumanSection />
    </div>
  )
}

export function CompanyProfileSection() {
  const { t } = useI18n()
  const { data: memory, isLoading } = useAccountMemory()
  const saved = memory ? { ...blankRecord(COMPANY_FIELDS), ...(memory.company ?? {}) } : undefined
  const { form, set, dirty, saving, save } = useRecordForm('company', saved, COMPANY_FIELDS)

  const field = (label: string, key: string): ReactNode => <LabeledField label={label} value={form[key] ?? null} onChange={set(key)} disabled={saving} />
  return (
    <div className="flex h-full flex-col gap-6 overflow-y-auto p-6" data-testid="company-profile-section">
      <div className="flex items-start justify-between gap-4">
        <div className="flex items-start gap-3">
          <Buildings weight="fill" className="mt-1 size-5 text-primary" />
          <div>
            <h2 className="text-lg font-semibold">{t('memory.sections.companyProfile')}</h2>
            <p className="text-sm text-muted-foreground">{t('memory.company.subtitle')}</p>
          </div>
        </div>
        <Button size="sm" disabled={!dirty || saving} onClick={() => void save()}>
          <Check />
          {saving ? t('common.saving') : t('memory.save')}
        </Button>
      </div>
      {isLoading ? (
        <CenteredSpinner className="py-12" />
      ) : (
        <section className="rounded-xl border p-4">
          <h3 className="mb-3 flex items-center gap-2 text-sm font-semibold">
            <Buildings weight="fill" />
            {t('memory.company.details')}
          </h3>
          <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
            {field(t('memory.company.name'), 'name')}
            {field(t('memory.company.industry'), 'industry')}
            {field(t('memory.company.website'), 'website')}
            {field(t('memory.company.address'), 'address')}
            {field(t('memory.company.taxInfo'), 'tax_information')}
            <div />
            <label className="flex flex-col gap-1 sm:col-span-2">
              <span className="text-xs text-muted-foreground">{t('memory.company.about')}</span>
              <textarea
                value={form.about ?? ''}
                onChange={(e) => set('about')(e.target.value === '' ? null : e.target.value)}
                placeholder={t('memory.company.aboutPlaceholder')}
                disabled={saving}
                className="min-h-[80px] resize-none rounded-lg border border-input bg-transparent px-2.5 py-1.5 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
              />
            </label>
          </div>
        </section>
      )}
    </div>
  )
}
