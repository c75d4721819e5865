// Opening a local file with its default application from a click in a page.
import { toast } from 'sonner'
import { getDesktopAPI } from './desktop'
import { errorText } from './shell'

/** Opens `path` through the shell (nothing outside it); a missing or refused file is told in a toast,
 * with `failed` making the text from the shell's reason. */
export function openLocalFile(path: string, failed: (error: string) => string): void {
  const api = getDesktopAPI()
  if (typeof api?.openFile !== 'function') return
  api.openFile(path).catch((err: unknown) => toast.error(failed(errorText(err))))
}
