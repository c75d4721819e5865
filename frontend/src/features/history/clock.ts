import { useEffect, useState } from 'react'
import { isMacPlatform } from '@/lib/platform'

export const MODIFIER_HOLD_MS = 100

/** True once the platform modifier alone has been held for 100 ms. */
export function useModifierHeld(): boolean {
  const [held, setHeld] = useState(false)
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null
    let fired = false
    const reset = () => {
      if (timer) clearTimeout(timer)
      timer = null
      fired = false
      setHeld(false)
    }
    const onKey = (e: KeyboardEvent) => {
      const mac = isMacPlatform()
      const modifier = mac ? e.metaKey : e.ctrlKey
      const other = mac ? e.ctrlKey : e.metaKey
      if (modifier && !e.shiftKey && !e.altKey && !other) {
        if (timer || fired) return
        timer = setTimeout(() => {
          timer = null
          fired = true
          setHeld(true)
        }, MODIFIER_HOLD_MS)
      } else {
        reset()
      }
    }
    window.addEventListener('keydown', onKey, true)
    window.addEventListener('keyup', onKey, true)
    window.addEventListener('blur', reset)
    return () => {
      window.removeEventListener('keydown', onKey, true)
      window.removeEventListener('keyup', onKey, true)
      window.removeEventListener('blur', reset)
      if (timer) clearTimeout(timer)
    }
  }, [])
  return held
}
