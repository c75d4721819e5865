// The chat page asks once per visit for the scan of this computer when its memory of it is still empty.
import { useEffect, useRef } from 'react'
import { useWorkerMemory } from '@/features/memory'
import { scanComputer } from './api'

export function useComputerScan() {
  const computer = useWorkerMemory('computer')
  const started = useRef(false)
  const empty = computer.isSuccess && (computer.data?.entries?.length ?? 0) === 0
  useEffect(() => {
    if (!empty || started.current) return
    started.current = true
    // the answer and any failure are of no use to the page
    scanComputer().catch(() => undefined)
  }, [empty])
}
