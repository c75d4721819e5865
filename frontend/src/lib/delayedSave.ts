// Text fields of one record saved a moment after the last change. While a field has no unsaved change it
// follows the record as the server sends it; a failed save keeps the text, is flagged and is sent again
// until it succeeds or a newer change replaces it; leaving (or moving to another record) sends what still
// waits for its delay.
import { useCallback, useEffect, useRef, useState } from 'react'

export const SAVE_DELAY_MS = 800
export const RETRY_DELAY_MS = 5000

type Flags<F extends string> = Record<F, boolean>

const each = <F extends string, V>(fields: readonly F[], value: V) =>
  Object.fromEntries(fields.map((f) => [f, value])) as Record<F, V>

export function useDelayedSave<F extends string>(
  id: string | undefined,
  fields: readonly F[],
  server: Record<F, string> | undefined,
  save: (field: F, value: string) => Promise<unknown>,
) {
  const [texts, setTexts] = useState(() => each(fields, ''))
  const [dirty, setDirty] = useState<Flags<F>>(() => each(fields, false))
  const [failed, setFailed] = useState<Flags<F>>(() => each(fields, false))
  const timers = useRef<Partial<Record<F, number>>>({})
  const versions = useRef(each(fields, 0))
  const latest = useRef(each(fields, ''))
  const saveRef = useRef(save)
  useEffect(() => {
    saveRef.current = save
  }, [save])

  // Another record: its flags start clear.
  const [shownId, setShownId] = useState(id)
  if (shownId !== id) {
    setShownId(id)
    setDirty(each(fields, false))
    setFailed(each(fields, false))
  }

  if (server) {
    const behind = fields.filter((f) => !dirty[f] && texts[f] !== server[f])
    if (behind.length > 0) setTexts((x) => ({ ...x, ...Object.fromEntries(behind.map((f) => [f, server[f]])) }))
  }

  const send = useCallback((field: F, version: number) => {
    const attempt = () =>
      saveRef.current(field, latest.current[field]).then(
        () => {
          if (versions.current[field] !== version) return
          setDirty((d) => ({ ...d, [field]: false }))
          setFailed((f) => ({ ...f, [field]: false }))
        },
        () => {
          if (versions.current[field] !== version) return
          setFailed((f) => ({ ...f, [field]: true }))
          timers.current[field] = window.setTimeout(() => {
            timers.current[field] = undefined
            attempt()
          }, RETRY_DELAY_MS)
        },
      )
    attempt()
  }, [])

  const change = (field: F, value: string) => {
    latest.current[field] = value
    setTexts((x) => ({ ...x, [field]: value }))
    setDirty((d) => ({ ...d, [field]: true }))
    window.clearTimeout(timers.current[field])
    const version = ++versions.current[field]
    timers.current[field] = window.setTimeout(() => {
      timers.current[field] = undefined
      send(field, version)
    }, SAVE_DELAY_MS)
  }

  useEffect(() => {
    const pending = timers.current
    const version = versions.current
    return () => {
      for (const field of Object.keys(pending) as F[]) {
        if (pending[field] === undefined) continue
        window.clearTimeout(pending[field])
        pending[field] = undefined
        send(field, version[field])
      }
    }
  }, [id, send])

  return { texts, dirty, failed, change, latest }
}
