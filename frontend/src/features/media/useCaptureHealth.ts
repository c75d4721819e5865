// The health of a recording's two capture channels, from the page's socket and from the shell.
import { useCallback, useEffect, useState } from 'react'
import { getDesktopAPI } from '@/lib/desktop'
import { initialHealth, updateHealth, type RecapHealth } from './transcripts'

export function useCaptureHealth() {
  const [health, setHealth] = useState<RecapHealth>(initialHealth)
  const handleRecapStreamHealth = useCallback((channel: 'mic' | 'system', state: string, detail: string | null) => {
    setHealth((h) => updateHealth(h, channel, 'stream', state, detail))
  }, [])
  useEffect(() => {
    const api = getDesktopAPI()
    if (!api) return
    let alive = true
    const unlisteners: (() => void)[] = []
    const keep = (p: Promise<() => void>) =>
      p.then(
        (un) => (alive ? unlisteners.push(un) : un()),
        () => {},
      )
    const asChannel = (c: string) => (c === 'system' ? 'system' : 'mic')
    void keep(api.onRecapStreamHealth((e) => setHealth((h) => updateHealth(h, asChannel(e.channel), 'stream', e.state, e.detail ?? null))))
    void keep(
      api.onRecapCaptureHealth((e) =>
        setHealth((h) => updateHealth(h, asChannel(e.channel), 'capture', e.state, e.detail ?? null, !!e.recoverable)),
      ),
    )
    return () => {
      alive = false
      for (const un of unlisteners) un()
    }
  }, [])
  return { health, handleRecapStreamHealth }
}
