import {
  CaretDown,
  CaretUpDown,
  Gear,
  Palette,
  SidebarSimple,
  SignOut,
  Translate,
  UserCircle,
} from '@phosphor-icons/react'
import { lazy, memo, Suspense, useState } from 'react'
import { useNavigate } from 'react-router'
import { toast } from 'sonner'
import { Avatar, AvatarFallback, AvatarImage } from '@/components/ui/avatar'
import { Button } from '@/components/ui/button'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { Popover, PopoverContent, PopoverTrigger } from '@/components/ui/popover'
import { useAuthStatus, useDisconnect } from '@/features/auth'
import { useI18n } from '@/i18n/i18n'
import { paths } from '@/lib/routes'
import { useSettings, useTheme, useUpdateSettings, type Theme } from '@/lib/settings'
import { cn } from '@/lib/utils'
import { useOrganisations, useProfile, useSwitchOrganisation, workspaceView, type WorkspaceView } from './hooks'

// The workspace list with its search loads on the switcher's first opening.
const WorkspaceSwitcher = lazy(() => import('./WorkspaceSwitcher'))

export interface AccountMenuProps {
  collapsed: boolean
  isSpeaking: boolean
  stopSpeaking: () => void
  toggleSidebar: () => void
}

const THEMES: Theme[] = ['light', 'dark', 'system']
// each language is named in itself; the automatic choice in the interface language
const LANGUAGES = [
  { value: 'system', label: null },
  { value: 'en', label: 'English' },
  { value: 'fr', label: 'Français' },
] as const

function WorkspaceAvatar({ picture, initial, className }: { picture: string | null; initial: string; className?: string }) {
  if (!picture) return <UserCircle className={cn('size-6 text-muted-foreground', className)} />
  return (
    <Avatar className={cn('size-6 rounded-md', className)}>
      <AvatarImage src={picture} alt="" />
      <AvatarFallback className="rounded-md text-xs">{initial}</AvatarFallback>
    </Avatar>
  )
}

function SpeakingBars({ onClick }: { onClick: () => void }) {
  const { t } = useI18n()
  return (
    <button
      type="button"
      aria-label={t('profile.stopSpeaking')}
      title={t('profile.stopSpeaking')}
      className="flex h-6 items-end gap-0.5 rounded-md px-1 py-1 hover:bg-sidebar-accent"
      onClick={onClick}
    >
      {[40, 70, 50].map((h, i) => (
        <span
          key={i}
          className="w-1 animate-bounce rounded-full bg-brand"
          style={{ height: `${h}%`, animationDuration: '0.8s', animationDelay: `${i * 0.15}s` }}
        />
      ))}
    </button>
  )
}

// memoised: the sidebar renders with each change of the conversation or page, this menu with its own
export const AccountMenu = memo(function AccountMenu({ collapsed, isSpeaking, stopSpeaking, toggleSidebar }: AccountMenuProps) {
  const { t } = useI18n()
  const navigate = useNavigate()
  const { data: orgs } = useOrganisations()
  const { data: profile } = useProfile()
  const { data: auth } = useAuthStatus()
  const disconnect = useDisconnect()
  const { data: settings } = useSettings()
  const updateSettings = useUpdateSettings()
  const { theme, setTheme } = useTheme()
  const switchOrg = useSwitchOrganisation()
  const [open, setOpen] = useState(false)
  const [switcherOpen, setSwitcherOpen] = useState(false)

  const view = workspaceView(orgs, profile, t('profile.personal'), t('profile.user'))
  const language = settings?.language ?? 'system'

  if (collapsed) return <CollapsedAccount view={view} onClick={toggleSidebar} />

  const choose = (id: string) => {
    setSwitcherOpen(false)
    if (id === view.activeId) return
    // The switch refreshes the workspace's data and can re-mount this menu before it ends; callbacks given
    // to mutate() would then be dropped, the promise's are not.
    switchOrg.mutateAsync(id).then(
      () => toast.success(t('profile.orgSwitched')),
      () => toast.error(t('profile.orgSwitchError')),
    )
  }

  const canSwitch = view.shown.length > 0 || !!view.personal

  return (
    <div className="flex h-12 items-center gap-1 px-2" data-slot="account-menu">
      <Popover open={open} onOpenChange={setOpen}>
        <PopoverTrigger asChild>
          <Button variant="ghost" className="h-10 min-w-0 flex-1 justify-start gap-2 px-2" data-testid="account-menu-trigger">
            <WorkspaceAvatar picture={view.workspacePicture} initial={view.workspaceInitial} />
            <span className="truncate text-sm font-medium">{view.workspaceName}</span>
            <CaretDown size={12} className="shrink-0 opacity-60" />
          </Button>
        </PopoverTrigger>
        <PopoverContent align="start" sideOffset={8} className="w-72 p-0">
          <ProfileHeader
            picture={profile?.picture_url}
            email={profile?.email}
            view={view}
            onSettings={() => {
              setOpen(false)
              navigate(paths.settingsProfile)
            }}
          />
          <div className="border-t p-3">
            <div className="mb-1.5 text-[10px] font-medium tracking-wider text-muted-foreground uppercase">
              {t('profile.workspace')}
            </div>
            <div className="flex items-center gap-2 rounded-lg border p-2">
              {view.workspacePicture ? (
                <WorkspaceAvatar picture={view.workspacePicture} initial={view.workspaceInitial} className="size-9" />
              ) : (
                <span className="flex size-9 items-center justify-center rounded-md bg-muted">
                  <UserCircle size={20} className="text-muted-foreground" />
                </span>
              )}
              <span className="min-w-0 flex-1 truncate text-sm" data-testid="workspace-name">
                {view.workspaceName}
              </span>
              {canSwitch && (
                <Popover open={switcherOpen} onOpenChange={setSwitcherOpen}>
                  <PopoverTrigger asChild>
                    <Button variant="ghost" size="icon-sm" aria-label={t('profile.workspace')}>
                      <CaretUpDown />
                    </Button>
                  </PopoverTrigger>
                  <PopoverContent side="right" sideOffset={8} className="w-72 p-0">
                    <Suspense fallback={<div className="h-24" />}>
                      <WorkspaceSwitcher view={view} onChoose={choose} />
                    </Suspense>
                  </PopoverContent>
                </Popover>
              )}
            </div>
          </div>
          <div className="flex items-center gap-1 border-t p-2">
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <Button variant="ghost" size="icon-sm" aria-label={t('profile.theme')} title={t('profile.theme')}>
                  <Palette />
                </Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent align="start">
                {THEMES.map((th) => (
                  <DropdownMenuItem key={th} className={cn(th === theme && 'bg-accent')} onSelect={() => setTheme(th)}>
                    {t(`profile.themes.${th}`)}
                  </DropdownMenuItem>
                ))}
              </DropdownMenuContent>
            </DropdownMenu>
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <Button variant="ghost" size="icon-sm" aria-label={t('settings.language')} title={t('settings.language')}>
                  <Translate />
                </Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent align="start">
                {LANGUAGES.map((l) => (
                  <DropdownMenuItem
                    key={l.value}
                    className={cn(l.value === language && 'bg-accent')}
                    onSelect={() => updateSettings.mutate({ language: l.value })}
                  >
                    {l.label ?? t('profile.languageAuto')}
                  </DropdownMenuItem>
                ))}
              </DropdownMenuContent>
            </DropdownMenu>
            <Button
              variant="ghost"
              size="icon-sm"
              className="ml-auto hover:bg-destructive/10 hover:text-destructive"
              aria-label={t('profile.signOut')}
              title={t('profile.signOut')}
              disabled={!auth?.authenticated || disconnect.isPending}
              onClick={() => {
                setOpen(false)
                disconnect.mutate()
              }}
            >
              <SignOut />
            </Button>
          </div>
        </PopoverContent>
      </Popover>
      {isSpeaking && <SpeakingBars onClick={stopSpeaking} />}
      <Button variant="ghost" size="icon-sm" title={t('profile.collapseMenu')} aria-label={t('profile.collapseMenu')} onClick={toggleSidebar}>
        <SidebarSimple size={18} />
      </Button>
    </div>
  )
})

/** The collapsed sidebar's account button, which opens the sidebar. */
function CollapsedAccount({ view, onClick }: { view: WorkspaceView; onClick: () => void }) {
  const { t } = useI18n()
  return (
    <div className="flex h-12 items-center justify-center">
      <button
        type="button"
        title={t('profile.openMenu')}
        aria-label={t('profile.openMenu')}
        className="group flex size-8 items-center justify-center rounded-lg hover:bg-sidebar-accent"
        onClick={onClick}
      >
        <span className="group-hover:hidden">
          <WorkspaceAvatar picture={view.workspacePicture} initial={view.workspaceInitial} />
        </span>
        <SidebarSimple size={20} className="hidden group-hover:block" />
      </button>
    </div>
  )
}

function ProfileHeader({ picture, email, view, onSettings }: { picture: string | null | undefined; email: string | undefined; view: WorkspaceView; onSettings: () => void }) {
  const { t } = useI18n()
  return (
    <div className="flex items-center gap-3 p-3">
      <Avatar className="size-10">
        {picture && <AvatarImage src={picture} alt="" />}
        <AvatarFallback className="text-sm font-medium">{view.initials}</AvatarFallback>
      </Avatar>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium" data-testid="account-name">
          {view.displayName}
        </div>
        <div className="truncate text-xs text-muted-foreground">{email ?? ''}</div>
        <button type="button" className="mt-0.5 flex items-center gap-1 text-xs text-muted-foreground hover:text-foreground" onClick={onSettings}>
          <Gear size={12} />
          {t('profile.settings')}
        </button>
      </div>
    </div>
  )
}
