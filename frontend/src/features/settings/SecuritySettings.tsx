import { ArrowsClockwise, FolderOpen, PencilSimple, Plus, Trash } from '@phosphor-icons/react'
import { useState } from 'react'
import { toast } from 'sonner'
import { Alert } from '@/components/ui/alert'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { useSettings, useUpdateSettings, type Settings } from '@/lib/settings'
import { allowedFolders, foldersText, modeUpdate, withFolder, withoutFolder } from './allowedFolders'
import { fetchWorkspaceInfo, moveWorkspace } from './api'
import { DirectoryChooser } from './DirectoryChooser'
import { chooseFolder } from './folderDialog'
import { MicrophoneSettings } from './MicrophoneSettings'
import {
  SettingsCard,
  SettingsDivider,
  SettingsPage,
  SettingsPageHeader,
  SettingsRow,
  SettingsRowDescription,
  SettingsRowInfo,
  SettingsRowLabel,
  SettingsToggleRow,
} from './rows'

export const DEFAULT_WORKSPACE = '~/wyk-workspace'

/** A pending move: the target, and whether the current content's size is known. */
interface PendingMove {
  path: string
  infoFailed: boolean
}

type Send = (fields: Partial<Settings>, success?: string) => Promise<void>

export default function SecuritySettings() {
  const { t } = useI18n()
  const { data, refetch } = useSettings()
  const update = useUpdateSettings()
  const canChoose = typeof getDesktopAPI()?.selectFolder === 'function'
  const full = data?.filesystem_mode === 'full'

  const send: Send = async (fields, success) => {
    try {
      await update.mutateAsync(fields)
      if (success) toast.success(success)
    } catch {
      toast.error(t('settings.securityUpdateError'))
    }
  }

  return (
    <SettingsPage testId="security-settings">
      <SettingsPageHeader title={t('settings.securityTitle')} description={t('settings.securityDescription')} />

      <WorkspaceCard workspace={data?.workspace_dir} canChoose={canChoose} refetch={refetch} />

      <AccessCard data={data} send={send} />

      <SettingsCard>
        <SettingsToggleRow
          title={t('settings.aiSearchToggle')}
          description={t('settings.aiSearchDesc')}
          checked={data?.ai_search_enabled === true}
          onCheckedChange={(on) => void send({ ai_search_enabled: on }, t(on ? 'settings.aiSearchEnabled' : 'settings.aiSearchDisabled'))}
          testId="toggle-ai-search"
        />
      </SettingsCard>

      {!full && <AllowedFoldersCard folders={allowedFolders(data?.extra_allowed_directories)} canChoose={canChoose} send={send} />}

      <SettingsCard>
        <SettingsRow>
          <SettingsRowInfo>
            <SettingsRowLabel>{t('settings.microphoneTitle')}</SettingsRowLabel>
            <SettingsRowDescription>{t('settings.microphoneDesc')}</SettingsRowDescription>
          </SettingsRowInfo>
        </SettingsRow>
        <MicrophoneSettings />
      </SettingsCard>
    </SettingsPage>
  )
}

/** The workspace folder and its move, which asks first whether to copy what the old one holds. */
function WorkspaceCard({ workspace, canChoose, refetch }: { workspace: string | undefined; canChoose: boolean; refetch: () => Promise<unknown> }) {
  const { t } = useI18n()
  const [pending, setPending] = useState<PendingMove | null>(null)
  const [moving, setMoving] = useState(false)

  const move = async (path: string, copy: boolean) => {
    setMoving(true)
    setPending(null)
    try {
      const res = await moveWorkspace(path, copy)
      if (res.success) {
        await refetch()
        const copied = res.copied_items ?? 0
        toast.success(copy && copied !== 0 ? `${t('settings.workspaceMoved')} (${copied} ${t('settings.workspaceItemsCopied')})` : t('settings.workspaceMoved'))
      } else {
        toast.error(res.error || t('settings.securityUpdateError'))
      }
    } catch {
      toast.error(t('settings.securityUpdateError'))
    } finally {
      setMoving(false)
    }
  }

  const changeWorkspace = async () => {
    const path = await chooseFolder(t('settings.folderDialogFailed'), t('dialog.chooseFolder'))
    if (!path || path === workspace) return
    try {
      const info = await fetchWorkspaceInfo()
      if (info.exists && info.item_count > 0) setPending({ path, infoFailed: false })
      else void move(path, false)
    } catch {
      // Not knowing what the workspace holds is no reason to leave it behind: ask.
      setPending({ path, infoFailed: true })
    }
  }

  return (
    <SettingsCard>
      <SettingsRow>
        <SettingsRowInfo>
          <SettingsRowLabel>{t('settings.workspaceFolder')}</SettingsRowLabel>
          <SettingsRowDescription>{t('settings.workspaceFolderDesc')}</SettingsRowDescription>
          <div className="mt-1 flex items-center gap-2">
            <div className="flex min-w-0 flex-1 items-center gap-2 rounded-md border bg-muted/40 px-2 py-1.5">
              <FolderOpen className="size-4 shrink-0" />
              {canChoose ? (
                <span className="truncate font-mono text-sm" data-testid="workspace-path">
                  {workspace || DEFAULT_WORKSPACE}
                </span>
              ) : (
                <DirectoryChooser value={workspace ?? ''} isPending={moving} onSelect={(p) => void move(p, false)} />
              )}
            </div>
            {canChoose && (
              <Button variant="secondary" size="icon-sm" aria-label={t('settings.workspaceFolder')} disabled={moving} onClick={() => void changeWorkspace()} data-testid="workspace-change">
                {moving ? <ArrowsClockwise className="animate-spin" /> : <PencilSimple />}
              </Button>
            )}
          </div>
        </SettingsRowInfo>
      </SettingsRow>
      {pending && (
        <div className="flex flex-col gap-2 px-4 pb-4" data-testid="workspace-copy-prompt">
          <p className="text-sm">{t(pending.infoFailed ? 'settings.workspaceInfoFailed' : 'settings.workspaceCopyPrompt')}</p>
          <code className="truncate font-mono text-xs">{pending.path}</code>
          <div className="flex gap-2">
            <Button size="xs" disabled={moving} onClick={() => void move(pending.path, true)}>
              {t('settings.workspaceCopyYes')}
            </Button>
            <Button size="xs" variant="secondary" disabled={moving} onClick={() => void move(pending.path, false)}>
              {t('settings.workspaceCopyNo')}
            </Button>
            <Button size="xs" variant="ghost" disabled={moving} onClick={() => setPending(null)}>
              {t('common.cancel')}
            </Button>
          </div>
        </div>
      )}
    </SettingsCard>
  )
}

/** Full access (asked once more), terminal approval and plan approval. */
function AccessCard({ data, send }: { data: Settings | undefined; send: Send }) {
  const { t } = useI18n()
  const [confirmingFull, setConfirmingFull] = useState(false)
  // an absent setting asks: a command a model chose never runs unasked by default
  const requireApproval = data?.terminal_require_approval !== false

  const setMode = (restricted: boolean) => {
    if (!restricted && !confirmingFull) {
      setConfirmingFull(true)
      return
    }
    setConfirmingFull(false)
    void send(modeUpdate(restricted, requireApproval), t(restricted ? 'settings.securityModeRestricted' : 'settings.securityModeFull'))
  }

  return (
    <SettingsCard>
      <SettingsToggleRow
        title={t('settings.securityFullAccessToggle')}
        description={
          <>
            {t('settings.securityFullAccessDesc')}
            <span className="mt-1 block" data-testid="full-access-search">
              {t('settings.securityFullAccessSearch')}
            </span>
          </>
        }
        checked={data?.filesystem_mode === 'full'}
        onCheckedChange={(on) => setMode(!on)}
        testId="toggle-full-access"
      />
      <SettingsDivider />
      <SettingsToggleRow
        title={t('settings.terminalApprovalToggle')}
        description={t('settings.terminalApprovalDesc')}
        checked={!requireApproval}
        onCheckedChange={(on) => void send({ terminal_require_approval: !on })}
        testId="toggle-terminal"
      />
      <SettingsDivider />
      <SettingsToggleRow
        title={t('settings.planApprovalToggle')}
        description={t('settings.planApprovalDesc')}
        checked={data?.plan_approvals !== false}
        onCheckedChange={(on) => void send({ plan_approvals: on })}
        testId="toggle-plan"
      />
      {confirmingFull && (
        <div className="px-4 pb-4">
          <Alert variant="warning" data-testid="full-access-confirm">
            <p>{t('settings.securityFullConfirm')}</p>
            {requireApproval && <p className="mt-1 font-medium">{t('settings.securityFullConfirmApproval')}</p>}
            <div className="mt-2 flex gap-2">
              <Button size="xs" variant="destructive" onClick={() => setMode(false)}>
                {t('settings.securityConfirmYes')}
              </Button>
              <Button size="xs" variant="secondary" onClick={() => setConfirmingFull(false)}>
                {t('common.cancel')}
              </Button>
            </div>
          </Alert>
        </div>
      )}
    </SettingsCard>
  )
}

/** The folders the agent may reach besides the workspace, in restricted access. */
function AllowedFoldersCard({ folders, canChoose, send }: { folders: string[]; canChoose: boolean; send: Send }) {
  const { t } = useI18n()
  const addFolder = async () => {
    const path = await chooseFolder(t('settings.folderDialogFailed'), t('dialog.chooseFolder'))
    if (!path) return
    const next = withFolder(folders, path)
    if (next === 'comma') toast.error(t('settings.securityFolderComma'))
    else if (next) void send({ extra_allowed_directories: foldersText(next) }, t('settings.securityFolderAdded'))
  }
  return (
    <SettingsCard>
      <SettingsRow>
        <SettingsRowInfo>
          <SettingsRowLabel>{t('settings.securityAllowedDirs')}</SettingsRowLabel>
          <SettingsRowDescription>{t('settings.securityAllowedDirsDesc')}</SettingsRowDescription>
        </SettingsRowInfo>
      </SettingsRow>
      <div className="flex flex-col gap-1 px-4 pb-4" data-testid="allowed-folders">
        {folders.map((folder) => (
          <div key={folder} className="flex items-center gap-2 rounded-md px-2 py-1 hover:bg-muted/50" data-testid="allowed-folder">
            <FolderOpen className="size-4 shrink-0 text-muted-foreground" />
            <span className="min-w-0 flex-1 truncate font-mono text-sm">{folder}</span>
            <Button
              variant="ghost"
              size="icon-xs"
              aria-label={t('settings.securityRemoveFolder', { folder })}
              onClick={() => void send({ extra_allowed_directories: foldersText(withoutFolder(folders, folder)) }, t('settings.securityFolderRemoved'))}
            >
              <Trash />
            </Button>
          </div>
        ))}
        {canChoose && (
          <Button variant="secondary" className="mt-1 w-full" onClick={() => void addFolder()} data-testid="add-allowed-folder">
            <Plus />
            {t('settings.securityAddFolder')}
          </Button>
        )}
      </div>
    </SettingsCard>
  )
}
