import { Check, Envelope, Globe, Image as ImageIcon, PencilSimple, UserCircle, X } from '@phosphor-icons/react'
import { useEffect, useRef, useState, useTransition, type FormEvent } from 'react'
import { toast } from 'sonner'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select'
import { Spinner } from '@/components/ui/spinner'
import { useProfile, useRemoveProfilePicture, useUpdateProfile, useUploadProfilePicture } from '@/features/organisations'
import { useI18n } from '@/i18n/i18n'
import { useSettings, useUpdateSettings } from '@/lib/settings'
import { cn } from '@/lib/utils'
import {
  SettingsCard,
  SettingsDivider,
  SettingsPage,
  SettingsPageHeader,
  SettingsRow,
  SettingsRowControl,
  SettingsRowDescription,
  SettingsRowInfo,
  SettingsRowLabel,
  SettingsSection,
} from './rows'

/** A one-line field that saves on demand (Enter or the check button); Escape or the cross discards. */
export function InlineTextEdit({
  value,
  onSave,
  disabled = false,
  placeholder,
  className,
  'data-test': dataTest,
}: {
  value: string
  onSave: (text: string) => unknown
  disabled?: boolean
  placeholder?: string
  className?: string
  'data-test'?: string
}) {
  const { t } = useI18n()
  const [text, setText] = useState(value)
  const [pending, startTransition] = useTransition()
  useEffect(() => setText(value), [value])
  const dirty = text !== value
  const submit = (e: FormEvent) => {
    e.preventDefault()
    if (!dirty) return
    startTransition(async () => {
      try {
        await onSave(text)
      } catch (err) {
        console.error('Save failed:', err)
      }
    })
  }
  const test = (suffix: string) => (dataTest ? `${dataTest}${suffix}` : undefined)
  return (
    <form
      onSubmit={submit}
      data-test={dataTest}
      className={cn('flex items-center', disabled && 'pointer-events-none opacity-50', className)}
    >
      <Input
        value={text}
        placeholder={placeholder}
        disabled={pending}
        data-test={test('-input')}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault()
            setText(value)
          }
        }}
      />
      <div className={cn('flex overflow-hidden transition-all', dirty ? 'ml-1 w-16' : 'w-0')}>
        <Button type="button" variant="ghost" size="icon-sm" aria-label={t('common.cancel')} disabled={pending} data-test={test('-cancel')} onClick={() => setText(value)}>
          <X />
        </Button>
        <Button type="submit" variant="ghost" size="icon-sm" aria-label={t('settings.save')} disabled={pending} data-test={test('-save')}>
          <Check />
        </Button>
      </div>
    </form>
  )
}

/** Picture chooser with a preview; uploads the chosen file at once. */
export function ProfilePictureField({ pictureUrl }: { pictureUrl: string | null }) {
  const { t } = useI18n()
  const upload = useUploadProfilePicture()
  const remove = useRemoveProfilePicture()
  const [preview, setPreview] = useState<string | null>(pictureUrl)
  const input = useRef<HTMLInputElement>(null)
  useEffect(() => setPreview(pictureUrl), [pictureUrl])

  const choose = (file: File) => {
    const reader = new FileReader()
    reader.onload = () => setPreview(typeof reader.result === 'string' ? reader.result : null)
    reader.readAsDataURL(file)
    toast.promise(upload.mutateAsync(file), {
      loading: t('settings.profileImageUpdating'),
      success: t('settings.profileImageUpdated'),
      error: t('settings.profileImageUpdateError'),
    })
  }
  const clear = () => {
    setPreview(null)
    toast.promise(remove.mutateAsync(), {
      loading: t('settings.profileImageRemoving'),
      success: t('settings.profileImageRemoved'),
      error: t('settings.profileImageRemoveError'),
    })
  }
  const pick = () => input.current?.click()

  return (
    <div className="flex items-center gap-2">
      <input
        ref={input}
        type="file"
        accept="image/*"
        hidden
        data-testid="profile-picture-input"
        onChange={(e) => {
          const file = e.target.files?.[0]
          e.target.value = ''
          if (file) choose(file)
        }}
      />
      {preview ? (
        <>
          <Button variant="ghost" size="xs" onClick={clear}>
            {t('settings.profileImageClear')}
          </Button>
          <button type="button" className="size-8 overflow-hidden rounded-md" onClick={pick} aria-label={t('settings.profileImage')}>
            <img src={preview} alt="" className="size-full object-cover" data-testid="profile-picture-preview" />
          </button>
        </>
      ) : (
        <button
          type="button"
          className="flex size-9 items-center justify-center rounded-md bg-brand/15 text-brand-text"
          onClick={pick}
          aria-label={t('settings.profileImage')}
        >
          <ImageIcon size={18} />
        </button>
      )}
    </div>
  )
}

export function LanguageSelect() {
  const { t } = useI18n()
  const { data } = useSettings()
  const update = useUpdateSettings()
  return (
    <Select value={data?.language ?? 'system'} onValueChange={(language) => update.mutate({ language })}>
      <SelectTrigger className="w-[180px]">
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        <SelectItem value="system">{t('settings.languageSystem')}</SelectItem>
        <SelectItem value="en">{t('settings.languageEn')}</SelectItem>
        <SelectItem value="fr">{t('settings.languageFr')}</SelectItem>
      </SelectContent>
    </Select>
  )
}

export default function ProfileSettings() {
  const { t } = useI18n()
  const { data: profile, isLoading } = useProfile()
  const update = useUpdateProfile()

  if (isLoading) {
    return (
      <div className="flex h-full items-center justify-center">
        <Spinner />
      </div>
    )
  }

  const first = profile?.first_name ?? ''
  const last = profile?.last_name ?? ''
  const save = async (fields: { first_name: string; last_name: string }) => {
    try {
      await update.mutateAsync({ first_name: fields.first_name || null, last_name: fields.last_name || null })
      toast.success(t('settings.profileUpdated'))
    } catch {
      toast.error(t('settings.profileUpdateError'))
    }
  }

  const busy = update.isPending
  return (
    <SettingsPage testId="profile-settings">
      <SettingsPageHeader title={t('settings.profileSectionTitle')} description={t('settings.profilePageDescription')} />
      <SettingsSection>
        <SettingsCard>
          <SettingsRow>
            <SettingsRowInfo icon={<UserCircle />}>
              <SettingsRowLabel>{t('settings.profileImage')}</SettingsRowLabel>
              <SettingsRowDescription>{t('settings.profileImageDescription')}</SettingsRowDescription>
            </SettingsRowInfo>
            <SettingsRowControl>
              <ProfilePictureField pictureUrl={profile?.picture_url ?? null} />
            </SettingsRowControl>
          </SettingsRow>
          <SettingsDivider />
          <SettingsRow disabled={busy}>
            <SettingsRowInfo icon={<PencilSimple />}>
              <SettingsRowLabel>{t('settings.firstName')}</SettingsRowLabel>
              <SettingsRowDescription>{t('settings.firstNameDescription')}</SettingsRowDescription>
            </SettingsRowInfo>
            <SettingsRowControl>
              <InlineTextEdit value={first} disabled={busy} data-test="account-first-name" onSave={(text) => save({ first_name: text, last_name: last })} />
            </SettingsRowControl>
          </SettingsRow>
          <SettingsDivider />
          <SettingsRow disabled={busy}>
            <SettingsRowInfo icon={<PencilSimple />}>
              <SettingsRowLabel>{t('settings.lastName')}</SettingsRowLabel>
              <SettingsRowDescription>{t('settings.lastNameDescription')}</SettingsRowDescription>
            </SettingsRowInfo>
            <SettingsRowControl>
              <InlineTextEdit value={last} disabled={busy} data-test="account-last-name" onSave={(text) => save({ first_name: first, last_name: text })} />
            </SettingsRowControl>
          </SettingsRow>
          <SettingsDivider />
          <SettingsRow className="flex-col">
            <SettingsRowInfo icon={<Envelope />}>
              <SettingsRowLabel>{t('settings.email')}</SettingsRowLabel>
              <SettingsRowDescription>{t('settings.emailDescription')}</SettingsRowDescription>
              <span className="text-sm" data-testid="profile-email">
                {profile?.email || '—'}
              </span>
            </SettingsRowInfo>
          </SettingsRow>
        </SettingsCard>
      </SettingsSection>
      <SettingsSection title={t('settings.preferencesSectionTitle')}>
        <SettingsCard>
          <SettingsRow>
            <SettingsRowInfo icon={<Globe />}>
              <SettingsRowLabel>{t('settings.language')}</SettingsRowLabel>
              <SettingsRowDescription>{t('settings.languageDescription')}</SettingsRowDescription>
            </SettingsRowInfo>
            <SettingsRowControl>
              <LanguageSelect />
            </SettingsRowControl>
          </SettingsRow>
        </SettingsCard>
      </SettingsSection>
    </SettingsPage>
  )
}
