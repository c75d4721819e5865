// Download links of backend paths, with a link token taken at the click.
import { useCallback, type MouseEvent } from 'react'
import { toast } from 'sonner'
import { useI18n } from '@/i18n/i18n'
import { fetchLinkToken, useLinkAddress, withLinkToken } from '@/lib/linkAddress'

export { useLinkAddress, useRenewableLinkAddress } from '@/lib/linkAddress'

/**
 * A download link of a backend path. A download is a new load, so a click takes a new token rather than the
 * shown address's, which may have expired while the link stayed on screen.
 */
export function useDownloadLink(path: string): { href: string | undefined; onClick: (e: MouseEvent<HTMLAnchorElement>) => void } {
  const href = useLinkAddress(path)
  const { t } = useI18n()
  const onClick = useCallback(
    (e: MouseEvent<HTMLAnchorElement>) => {
      e.preventDefault()
      const name = e.currentTarget.getAttribute('download')
      fetchLinkToken(path).then(
        ({ token }) => {
          const a = document.createElement('a')
          a.href = withLinkToken(path, token)
          if (name !== null) a.download = name
          a.click()
        },
        (err: unknown) => toast.error(t('docs.downloadFailed', { error: err instanceof Error ? err.message : String(err) })),
      )
    },
    [path, t],
  )
  return { href, onClick }
}
