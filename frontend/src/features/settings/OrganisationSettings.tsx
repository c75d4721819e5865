import { Buildings, Check, Image as ImageIcon, X } from '@phosphor-icons/react'
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react'
import { toast } from 'sonner'
import { Alert } from '@/components/ui/alert'
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '@/components/ui/alert-dialog'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { Label } from '@/components/ui/label'
import { Popover, PopoverContent, PopoverTrigger } from '@/components/ui/popover'
import { Spinner } from '@/components/ui/spinner'
import { useI18n } from '@/i18n/i18n'
import { useAuthStatus } from '@/features/auth'
import {
  useDeleteOrganisation,
  useDeleteOrganisationImage,
  useLeaveOrganisation,
  useOrganisation,
  useUpdateOrganisation,
  useUpdateOrganisationColor,
  useUploadOrganisationImage,
  type Organisation,
} from '@/features/organisations'
import { cn } from '@/lib/utils'
import { ColourPicker } from './ColourPicker'
import { contrastForeground, DEFAULT_TEAM_COLOR, isHexColour, organisationAccess, teamColorPalette } from './colour'
import {
  SettingsCard,
  SettingsDivider,
  SettingsPage,
  SettingsRow,
  SettingsRowControl,
  SettingsRowDescription,
  SettingsRowInfo,
  SettingsRowLabel,
  SettingsSection,
} from './rows'

interface FieldProps {
  account: Organisation
  disabled: boolean
}

const dimmed = (disabled: boolean) => disabled && 'pointer-events-none opacity-50'

function SaveCancel({ dirty, busy, onCancel, testId }: { dirty: boolean; busy: boolean; onCancel: () => void; testId: string }) {
  const { t } = useI18n()
  return (
    <div className={cn('flex overflow-hidden transition-all', dirty ? 'ml-1 w-16' : 'w-0')}>
      <Button type="button" variant="ghost" size="icon-sm" aria-label={t('common.cancel')} disabled={busy} onClick={onCancel} data-testid={`${testId}-cancel`}>
        <X />
      </Button>
      <Button type="submit" variant="ghost" size="icon-sm" aria-label={t('settings.save')} disabled={busy} data-testid={`${testId}-save`}>
        <Check />
      </Button>
    </div>
  )
}

export function TeamLogoField({ account, disabled }: FieldProps) {
  const { t } = useI18n()
  const upload = useUploadOrganisationImage()
  const remove = useDeleteOrganisationImage()
  const [preview, setPreview] = useState<string | null>(account.picture_url)
  const input = useRef<HTMLInputElement>(null)
  useEffect(() => setPreview(account.picture_url), [account.picture_url])
  const choose = (file: File) => {
    const reader = new FileReader()
    reader.onload = () => setPreview(typeof reader.result === 'string' ? reader.result : null)
    reader.readAsDataURL(file)
    toast.promise(upload.mutateAsync(file), {
      loading: t('settings.orgLogoUpdating'),
      success: t('settings.orgLogoUpdated'),
      error: t('settings.orgLogoUpdateError'),
    })
  }
  const clear = () => {
    setPreview(null)
    toast.promise(remove.mutateAsync(), { loading: t('settings.orgLogoRemoving'), success: t('settings.orgLogoRemoved'), error: t('settings.orgLogoRemoveError') })
  }
  const pick = () => input.current?.click()
  return (
    <div className={cn('flex items-center gap-2', dimmed(disabled))}>
      <input
        ref={input}
        type="file"
        accept="image/*"
        hidden
        disabled={disabled}
        onChange={(e) => {
          const file = e.target.files?.[0]
          e.target.value = ''
          if (file) choose(file)
        }}
      />
      {preview ? (
        <>
          <Button variant="ghost" size="xs" onClick={clear} disabled={disabled}>
            {t('settings.orgClear')}
          </Button>
          <button type="button" className="size-8 overflow-hidden rounded-md" onClick={pick} disabled={disabled} aria-label={t('settings.orgLogo')}>
            <img src={preview} alt="" className="size-full object-cover" />
          </button>
        </>
      ) : (
        <button type="button" className="flex size-9 items-center justify-center rounded-md bg-brand/15 text-brand-text" onClick={pick} disabled={disabled} aria-label={t('settings.orgLogo')}>
          <ImageIcon size={18} />
        </button>
      )}
    </div>
  )
}

export function TeamColorField({ account, disabled }: FieldProps) {
  const { t } = useI18n()
  const saved = account.theme?.primary || DEFAULT_TEAM_COLOR
  const update = useUpdateOrganisationColor()
  const [color, setColor] = useState(saved)
  const [dirty, setDirty] = useState(false)
  const change = (next: string) => {
    setColor(next)
    setDirty(next !== saved)
  }
  const submit = async (e: FormEvent) => {
    e.preventDefault()
    const foreground = contrastForeground(color)
    // Only a "#rrggbb" colour is sent: it also has a computable text colour.
    if (!isHexColour(color) || !foreground) {
      toast.error(t('settings.orgColorInvalid'))
      return
    }
    try {
      await update.mutateAsync({ primary: color.toLowerCase(), primaryForeground: foreground })
      toast.success(t('settings.orgColorUpdated'))
      setDirty(false)
    } catch {
      toast.error(t('settings.orgColorUpdateError'))
    }
  }
  return (
    <form onSubmit={(e) => void submit(e)} className={cn('flex items-center gap-2', dimmed(disabled))} data-testid="team-color">
      {teamColorPalette.map((c) => (
        <button
          key={c}
          type="button"
          aria-label={c}
          disabled={disabled}
          onClick={() => change(c)}
          className={cn('size-5 rounded-full border', color === c && 'ring-2 ring-ring ring-offset-1')}
          style={{ background: c }}
        />
      ))}
      <span className="h-5 w-px bg-border" />
      <Popover>
        <PopoverTrigger asChild>
          <button type="button" aria-label={t('settings.customColour')} disabled={disabled} className="size-6 rounded-md border" style={{ background: isHexColour(color) ? color : 'transparent' }} />
        </PopoverTrigger>
        <PopoverContent className="flex w-56 flex-col gap-2 p-3">
          <ColourPicker value={color} onChange={change} />
          <Input maxLength={7} value={color} onChange={(e) => change(e.target.value)} data-testid="team-color-input" aria-label={t('settings.colour')} />
        </PopoverContent>
      </Popover>
      <SaveCancel dirty={dirty} busy={update.isPending} testId="team-color" onCancel={() => change(saved)} />
    </form>
  )
}

export function TeamNameField({ account, disabled }: FieldProps) {
  const { t } = useI18n()
  const update = useUpdateOrganisation()
  const [name, setName] = useState(account.name)
  const [dirty, setDirty] = useState(false)
  const save = async () => {
    const trimmed = name.trim()
    if (!trimmed) return
    try {
      await update.mutateAsync(trimmed)
      toast.success(t('settings.orgNameUpdated'))
      setDirty(false)
    } catch {
      toast.error(t('settings.orgNameUpdateError'))
    }
  }
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault()
        void save()
      }}
      className={cn('flex items-center', dimmed(disabled))}
    >
      <Input
        required
        value={name}
        disabled={disabled}
        data-testid="team-name-input"
        onChange={(e) => {
          setName(e.target.value)
          setDirty(e.target.value !== account.name)
        }}
      />
      <SaveCancel
        dirty={dirty}
        busy={update.isPending}
        testId="team-name"
        onCancel={() => {
          setName(account.name)
          setDirty(false)
        }}
      />
    </form>
  )
}

function ConfirmTyped({
  account,
  kind,
}: {
  account: Organisation
  kind: 'delete' | 'leave'
}) {
  const { t } = useI18n()
  const del = useDeleteOrganisation()
  const leave = useLeaveOrganisation()
  const mutation = kind === 'delete' ? del : leave
  const [open, setOpen] = useState(false)
  const [typed, setTyped] = useState('')
  const quoted = `"${account.name}"`
  const expected = kind === 'delete' ? account.name : 'LEAVE'
  const label = kind === 'delete' ? t('settings.orgDelete') : t('settings.orgLeave')
  const close = () => {
    setOpen(false)
    setTyped('')
  }
  const confirm = async () => {
    try {
      await mutation.mutateAsync()
      toast.success(kind === 'delete' ? t('settings.orgDeleted') : t('settings.orgLeft'))
    } catch {
      toast.error(kind === 'delete' ? t('settings.orgDeleteError') : t('settings.orgLeaveError'))
    }
  }
  return (
    <SettingsRow>
      <SettingsRowInfo>
        <SettingsRowLabel>{label}</SettingsRowLabel>
      </SettingsRowInfo>
      <SettingsRowControl>
        <Button variant={kind === 'delete' ? 'ghost' : 'destructive'} className={cn(kind === 'delete' && 'text-destructive')} onClick={() => setOpen(true)} data-testid={`${kind}-team`}>
          {label}
        </Button>
      </SettingsRowControl>
      <AlertDialog open={open} onOpenChange={(o) => (o ? setOpen(true) : close())}>
        <AlertDialogContent onEscapeKeyDown={(e) => kind === 'delete' && e.preventDefault()} data-testid={`${kind}-team-dialog`}>
          <AlertDialogHeader>
            <AlertDialogTitle>{kind === 'delete' ? t('settings.orgDeletingTitle') : t('settings.orgLeavingTitle')}</AlertDialogTitle>
            <AlertDialogDescription>
              {kind === 'delete'
                ? t('settings.orgDeletingDesc', { name: quoted })
                : t('settings.orgLeavingDesc', { name: quoted })}
            </AlertDialogDescription>
          </AlertDialogHeader>
          {kind === 'delete' && (
            <Alert variant="destructive">
              <p>{t('settings.orgDeleteWarning', { name: quoted })}</p>
              <p>{t('settings.orgDeleteSure')}</p>
            </Alert>
          )}
          <div className="flex flex-col gap-2">
            <Label htmlFor={`${kind}-confirm`}>{kind === 'delete' ? t('settings.orgName') : t('settings.orgConfirmation')}</Label>
            <Input id={`${kind}-confirm`} required autoComplete="off" value={typed} onChange={(e) => setTyped(e.target.value)} data-testid={`${kind}-team-confirm`} />
            <p className="text-xs text-muted-foreground">{kind === 'delete' ? t('settings.orgTypeName', { name: quoted }) : t('settings.orgTypeLeave')}</p>
          </div>
          <AlertDialogFooter>
            <Button variant="secondary" onClick={close}>
              {t('common.cancel')}
            </Button>
            <Button variant="destructive" disabled={typed !== expected || mutation.isPending} onClick={() => void confirm()} data-testid={`${kind}-team-submit`}>
              {mutation.isPending ? (kind === 'delete' ? t('settings.orgDeleting') : t('settings.orgLeaving')) : label}
            </Button>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </SettingsRow>
  )
}

export const DeleteTeamDialog = ({ account }: { account: Organisation }) => <ConfirmTyped account={account} kind="delete" />
export const LeaveTeamDialog = ({ account }: { account: Organisation }) => <ConfirmTyped account={account} kind="leave" />

export function TeamDangerZone({ account, userIsPrimaryOwner }: { account: Organisation; userIsPrimaryOwner: boolean }) {
  return userIsPrimaryOwner ? <DeleteTeamDialog account={account} /> : <LeaveTeamDialog account={account} />
}

export default function OrganisationSettings() {
  const { t } = useI18n()
  const org = useOrganisation()
  const auth = useAuthStatus()
  if (org.isLoading) {
    return (
      <div className="flex h-full items-center justify-center">
        <Spinner />
      </div>
    )
  }
  const account = org.data
  if (!account) {
    return (
      <SettingsPage testId="organisation-settings">
        <div className="flex flex-col items-center gap-3 rounded-xl border bg-muted/40 p-10 text-muted-foreground">
          <Buildings size={48} />
          {t('settings.orgNone')}
        </div>
      </SettingsPage>
    )
  }
  const access = organisationAccess(account, auth.data?.user_id)
  const row = (label: string, description: string, control: ReactNode) => (
    <SettingsRow disabled={access.readOnly}>
      <SettingsRowInfo>
        <SettingsRowLabel>{label}</SettingsRowLabel>
        <SettingsRowDescription>{description}</SettingsRowDescription>
      </SettingsRowInfo>
      <SettingsRowControl>{control}</SettingsRowControl>
    </SettingsRow>
  )
  return (
    <SettingsPage testId="organisation-settings">
      <SettingsSection>
        <SettingsCard>
          {row(t('settings.orgLogo'), t('settings.orgLogoDesc'), <TeamLogoField account={account} disabled={access.readOnly} />)}
          <SettingsDivider />
          {row(t('settings.orgColor'), t('settings.orgColorDesc'), <TeamColorField account={account} disabled={access.readOnly} />)}
          <SettingsDivider />
          {row(t('settings.orgName'), t('settings.orgNameDesc'), <TeamNameField account={account} disabled={access.readOnly} />)}
        </SettingsCard>
      </SettingsSection>
      <SettingsSection title={t('settings.orgDanger')}>
        <SettingsCard>
          <TeamDangerZone account={account} userIsPrimaryOwner={access.primaryOwner} />
        </SettingsCard>
      </SettingsSection>
    </SettingsPage>
  )
}
