// Opening a local file with its default application from a click in a page.
import { toast } from 'sonner'
import type { I18nValue } from '@/i18n/i18n'
import { getDesktopAPI } from './desktop'
import { shownErrorText } from './shellErrors'

/** Opens `path` through the shell (nothing outside it); a missing or refused file is told in a toast,
 * with `failed` making the text from the shell's reason, told in the language of `t`. */
export function openLocalFile(path: string, failed: (error: string) => string, t: I18nValue['t']): void {
  const api = getDesktopAPI()
  if (typeof api?.openFile !== 'function') return
  api.openFile(path).catch((err: unknown) => toast.error(failed(shownErrorText(err, t))))
}
