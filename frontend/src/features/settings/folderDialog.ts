import { toast } from 'sonner'
import { useI18n } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'

/** The system's folder dialog: the chosen path, or null when cancelled or when it failed (said in a toast). */
export async function chooseFolder(failed: string, title?: string): Promise<string | null> {
  try {
    return (await getDesktopAPI()?.selectFolder(title)) || null
  } catch {
    toast.error(failed)
    return null
  }
}

/** The folder dialog with its failure said, or undefined where the shell offers none. */
export function useFolderDialog(): (() => Promise<string | null>) | undefined {
  const { t } = useI18n()
  return typeof getDesktopAPI()?.selectFolder === 'function' ? () => chooseFolder(t('settings.folderDialogFailed'), t('dialog.chooseFolder')) : undefined
}
