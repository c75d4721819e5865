// Live row channels of the cloud data service that mark queries stale.
import { useQueryClient, type QueryKey } from '@tanstack/react-query'
import { useEffect } from 'react'
import { useCloudClient } from './authQueries'

/** Each update of the cloud row `id` of `table` refreshes the queries under `keys`; nothing without a cloud client or an id. */
export function useCloudRowRefresh(table: string, id: string | undefined, keys: QueryKey[]) {
  const cloud = useCloudClient()
  const client = useQueryClient()
  const keysText = JSON.stringify(keys)
  useEffect(() => {
    if (!cloud || !id) return
    const channel = cloud
      .channel(`${table}:${id}`)
      .on('postgres_changes', { event: 'UPDATE', schema: 'public', table, filter: `id=eq.${id}` }, () => {
        for (const queryKey of JSON.parse(keysText) as QueryKey[]) void client.invalidateQueries({ queryKey })
      })
      .subscribe()
    return () => {
      void cloud.removeChannel(channel)
    }
  }, [cloud, client, table, id, keysText])
}
