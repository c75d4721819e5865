// Opening a local file the documents page shows, with a toast when the shell cannot.
import { useI18n } from '@/i18n/i18n'
import { openLocalFile } from '@/lib/openFile'

export function useOpenFile(): (path: string) => void {
  const { t } = useI18n()
  return (path) => openLocalFile(path, (error) => t('docs.openFailed', { error }), t)
}
