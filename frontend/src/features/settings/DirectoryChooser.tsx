import { ArrowsClockwise, ArrowUUpLeft, CaretRight, Check, Folder, FolderOpen, FolderPlus, House, Plus } from '@phosphor-icons/react'
import { useState, type KeyboardEvent, type ReactNode } from 'react'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { Popover, PopoverContent, PopoverTrigger } from '@/components/ui/popover'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { useBrowseFs, useCreateFolder } from './api'

/** The parent of an absolute folder path; "/" for a folder directly below it. */
export function parentFolder(path: string): string {
  const cut = path.replace(/\/+$/, '').replace(/\/[^/]*$/, '')
  return cut === '' ? '/' : cut
}

function IconTip({ tip, children }: { tip: string; children: ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <TooltipContent>{tip}</TooltipContent>
    </Tooltip>
  )
}

/** Enter and Escape in the chooser's fields; Escape closes the field, not the popover. */
function onKey(e: KeyboardEvent, enter: () => void, escape: () => void) {
  if (e.key === 'Enter') {
    e.preventDefault()
    enter()
  } else if (e.key === 'Escape') {
    e.preventDefault()
    e.stopPropagation()
    escape()
  }
}

export function DirectoryChooser({
  value,
  onSelect,
  isPending,
  trigger,
}: {
  value: string
  onSelect: (path: string) => void
  isPending: boolean
  trigger?: ReactNode
}) {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  const [browsePath, setBrowsePath] = useState(value)
  const [typed, setTyped] = useState('')
  const [typing, setTyping] = useState(false)
  const [creating, setCreating] = useState(false)
  const [newName, setNewName] = useState('')
  const listing = useBrowseFs(browsePath, open)
  const create = useCreateFolder()
  const here = listing.data?.path

  const onOpenChange = (next: boolean) => {
    if (next) {
      setBrowsePath(value || '')
      setTyping(false)
      setCreating(false)
      setNewName('')
    }
    setOpen(next)
  }
  const goTyped = () => {
    const text = typed.trim()
    if (!text) return
    setBrowsePath(text)
    setTyping(false)
  }
  const makeFolder = () => {
    const name = newName.trim()
    if (!name || !here || create.isPending) return
    create.mutate(
      { parent_path: here, name },
      {
        onSuccess: (res) => {
          setCreating(false)
          setNewName('')
          setBrowsePath(res.path)
        },
      },
    )
  }
  const crumbs = listing.data?.breadcrumbs ?? []

  return (
    <Popover open={open} onOpenChange={onOpenChange}>
      <PopoverTrigger asChild>
        {trigger ?? (
          <button type="button" title={t('settings.chooserBrowse')} className="flex max-w-full items-center gap-1 text-sm" data-testid="directory-chooser-trigger">
            <span className="truncate font-mono">{isPending ? t('common.saving') : value || t('settings.folderNotConfigured')}</span>
            <CaretRight className="size-3 shrink-0" />
          </button>
        )}
      </PopoverTrigger>
      <PopoverContent align="start" sideOffset={8} className="flex w-[420px] flex-col gap-2 p-2" data-testid="directory-chooser">
        <ChooserCrumbs crumbs={crumbs} onBrowse={setBrowsePath} />
        {typing && (
          <div className="flex items-center gap-1">
            <Input
              autoFocus
              className="font-mono"
              placeholder={t('settings.chooserPathPlaceholder')}
              value={typed}
              data-testid="chooser-typed-path"
              onChange={(e) => setTyped(e.target.value)}
              onKeyDown={(e) => onKey(e, goTyped, () => setTyping(false))}
            />
            <Button variant="ghost" size="icon-sm" aria-label={t('settings.chooserGo')} onClick={goTyped}>
              <CaretRight />
            </Button>
          </div>
        )}
        {creating && (
          <div className="flex items-center gap-1">
            <FolderPlus className="size-4 shrink-0" />
            <Input
              autoFocus
              className="font-mono"
              placeholder={t('settings.chooserFolderName')}
              value={newName}
              data-testid="chooser-new-folder"
              onChange={(e) => setNewName(e.target.value)}
              onKeyDown={(e) =>
                onKey(e, makeFolder, () => {
                  setCreating(false)
                  setNewName('')
                })
              }
            />
            <Button variant="ghost" size="icon-sm" aria-label={t('settings.chooserCreate')} disabled={!newName.trim() || create.isPending} onClick={makeFolder}>
              {create.isPending ? <ArrowsClockwise className="animate-spin" /> : <Check />}
            </Button>
          </div>
        )}
        <div className="h-[280px] overflow-y-auto" data-testid="chooser-list">
          <ChooserList listing={listing} onBrowse={setBrowsePath} onBack={() => setBrowsePath(value || '')} />
        </div>
        <ChooserActions
          here={here}
          isPending={isPending}
          onUp={() => here && setBrowsePath(parentFolder(here))}
          onTypePath={() => {
            setTyped(here ?? '')
            setTyping((v) => !v)
          }}
          onNewFolder={() => {
            setNewName('')
            setCreating((v) => !v)
          }}
          onSelect={() => {
            if (!here) return
            onSelect(here)
            setOpen(false)
          }}
        />
      </PopoverContent>
    </Popover>
  )
}

function ChooserCrumbs({ crumbs, onBrowse }: { crumbs: { path: string; label: string }[]; onBrowse: (path: string) => void }) {
  const { t } = useI18n()
  return (
    <div className="flex items-center gap-0.5 overflow-x-auto [scrollbar-width:none]">
      <IconTip tip={t('settings.chooserRoot')}>
        <Button variant="ghost" size="icon-xs" aria-label={t('settings.chooserRoot')} onClick={() => onBrowse('/')}>
          <House />
        </Button>
      </IconTip>
      {crumbs.slice(1).map((c, i, all) => (
        <span key={c.path} className="flex items-center gap-0.5">
          <CaretRight className="size-3 shrink-0 opacity-50" />
          <Button variant="ghost" size="xs" className={cn('font-mono', i === all.length - 1 && 'bg-muted text-foreground')} onClick={() => onBrowse(c.path)}>
            {c.label}
          </Button>
        </span>
      ))}
    </div>
  )
}

/** The folder's subfolders, or why there are none to show. */
function ChooserList({ listing, onBrowse, onBack }: { listing: ReturnType<typeof useBrowseFs>; onBrowse: (path: string) => void; onBack: () => void }) {
  const { t } = useI18n()
  if (listing.isLoading || (listing.isFetching && !listing.data)) {
    return (
      <div className="flex h-full items-center justify-center">
        <ArrowsClockwise className="size-4 animate-spin text-muted-foreground" />
      </div>
    )
  }
  if (listing.isError || !listing.data) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-muted-foreground">
        {t('settings.chooserNoAccess')}
        <Button variant="ghost" size="xs" onClick={onBack}>
          {t('settings.chooserGoBack')}
        </Button>
      </div>
    )
  }
  if (listing.data.entries.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-muted-foreground">
        <FolderOpen className="size-6 opacity-50" />
        {t('settings.chooserEmpty')}
      </div>
    )
  }
  return listing.data.entries.map((entry) => (
    <button
      key={entry.path}
      type="button"
      onClick={() => onBrowse(entry.path)}
      className="flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-sm hover:bg-muted"
      data-testid="chooser-entry"
    >
      <Folder weight="duotone" className="size-4 shrink-0" />
      <span className="min-w-0 flex-1 truncate">{entry.name}</span>
      <CaretRight className="size-3 opacity-30" />
    </button>
  ))
}

/** Up, type a path, new folder, the folder shown, and Select. */
function ChooserActions({
  here,
  isPending,
  onUp,
  onTypePath,
  onNewFolder,
  onSelect,
}: {
  here: string | undefined
  isPending: boolean
  onUp: () => void
  onTypePath: () => void
  onNewFolder: () => void
  onSelect: () => void
}) {
  const { t } = useI18n()
  return (
    <div className="flex items-center gap-1 border-t pt-2">
      <IconTip tip={t('settings.chooserUp')}>
        <Button variant="ghost" size="icon-xs" aria-label={t('settings.chooserUp')} disabled={!here || here === '/'} onClick={onUp}>
          <ArrowUUpLeft />
        </Button>
      </IconTip>
      <IconTip tip={t('settings.chooserTypePath')}>
        <Button variant="ghost" size="icon-xs" aria-label={t('settings.chooserTypePath')} onClick={onTypePath}>
          <span className="font-bold">/</span>
        </Button>
      </IconTip>
      <IconTip tip={t('settings.chooserNewFolder')}>
        <Button variant="ghost" size="icon-xs" aria-label={t('settings.chooserNewFolder')} onClick={onNewFolder}>
          <Plus />
        </Button>
      </IconTip>
      <span className="ml-auto max-w-[180px] truncate font-mono text-xs text-muted-foreground" data-testid="chooser-path">
        {here}
      </span>
      <Button size="xs" disabled={!here || isPending} data-testid="chooser-select" onClick={onSelect}>
        {isPending ? <ArrowsClockwise className="animate-spin" /> : <Check />}
        {t('settings.chooserSelect')}
      </Button>
    </div>
  )
}
