import { useEffect, useState } from 'react'
import { SEARCH_PAUSE_MS } from './bar'

/** The value once it has not changed for `ms`. */
export function useDebounced<T>(value: T, ms = SEARCH_PAUSE_MS): T {
  const [settled, setSettled] = useState(value)
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), ms)
    return () => clearTimeout(timer)
  }, [value, ms])
  return settled
}
