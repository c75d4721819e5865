// Copies a text to the clipboard; `copied` stays true for 2 s after the last successful copy.
import { useCallback, useEffect, useRef, useState } from 'react'

const COPIED_MS = 2000

export function useCopyToClipboard() {
  const [copied, setCopied] = useState(false)
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  useEffect(() => () => clearTimeout(timer.current), [])
  const copy = useCallback(async (text: string) => {
    try {
      await navigator.clipboard.writeText(text)
      clearTimeout(timer.current)
      setCopied(true)
      timer.current = setTimeout(() => setCopied(false), COPIED_MS)
    } catch {
      clearTimeout(timer.current)
      setCopied(false)
    }
  }, [])
  return { copied, copy }
}
