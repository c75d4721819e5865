// Chooses a destination folder inside one root; shows folders only and changes nothing itself.
import { CaretRight, Folder, HardDrives } from '@phosphor-icons/react'
import { useState } from 'react'
import { Button } from '@/components/ui/button'
import { Spinner } from '@/components/ui/spinner'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { useExploreBrowse } from './explore'

export interface FolderPickerProps {
  root: string
  excludePath: string
  onSelect: (path: string) => void
}

export function FolderPicker({ root, excludePath, onSelect }: FolderPickerProps) {
  const { t } = useI18n()
  const [path, setPath] = useState('')
  const { data, isLoading } = useExploreBrowse(root, path)
  const folders = (data?.entries ?? []).filter((e) => e.is_dir && e.path !== excludePath)
  const crumbs = data?.breadcrumbs
  return (
    <div className="flex flex-col gap-2" data-slot="folder-picker">
      {crumbs && (
        <div className="flex flex-wrap items-center gap-1 text-sm" data-slot="folder-picker-crumbs">
          <Button variant="ghost" size="icon-sm" aria-label={t('docs.pickerRoot')} onClick={() => setPath('')}>
            <HardDrives />
          </Button>
          {crumbs.map((c, i) => (
            <span key={c.path} className="flex items-center gap-1">
              <CaretRight className="size-3 text-muted-foreground" />
              <button
                type="button"
                onClick={() => setPath(c.path)}
                className={cn(
                  'hover:underline',
                  i === crumbs.length - 1 ? 'font-medium text-foreground' : 'text-muted-foreground',
                )}
              >
                {c.label}
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="max-h-48 overflow-y-auto rounded-md border p-1">
        {isLoading ? (
          <div className="flex justify-center p-3">
            <Spinner size="sm" />
          </div>
        ) : folders.length === 0 ? (
          <p className="p-3 text-center text-sm text-muted-foreground">{t('docs.pickerNoSubfolders')}</p>
        ) : (
          folders.map((f) => (
            <button
              key={f.path}
              type="button"
              onClick={() => setPath(f.path)}
              className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-muted"
            >
              <Folder weight="duotone" className="size-4 shrink-0 text-brand" />
              <span className="min-w-0 flex-1 truncate">{f.name}</span>
              <CaretRight className="size-3 text-muted-foreground" />
            </button>
          ))
        )}
      </div>
      <Button className="w-full" onClick={() => onSelect(path)}>
        {t('docs.pickerSelect')}
      </Button>
    </div>
  )
}
