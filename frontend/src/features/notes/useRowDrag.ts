// Pointer dragging of recap rows onto folder cards.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react'
import type { Recap } from '@/features/recap'

const DRAG_THRESHOLD_PX = 5

export interface Drag {
  recap: Recap
  startX: number
  startY: number
  x: number
  y: number
  active: boolean
  target: string | null
}

/** Pointer dragging of recap rows onto folder cards (cards carry `data-drop-id`). */
export function useRowDrag(onDrop: (recap: Recap, dropId: string) => void) {
  const [drag, setDrag] = useState<Drag | null>(null)
  const swallowClick = useRef(false)
  const onDropRef = useRef(onDrop)
  useEffect(() => {
    onDropRef.current = onDrop
  }, [onDrop])

  const pressed = drag !== null
  useEffect(() => {
    if (!pressed) return
    const move = (e: PointerEvent) =>
      setDrag((d) => {
        if (!d) return d
        const active = d.active || Math.hypot(e.clientX - d.startX, e.clientY - d.startY) > DRAG_THRESHOLD_PX
        if (!active) return d
        const el = document.elementFromPoint(e.clientX, e.clientY)
        const target = el?.closest<HTMLElement>('[data-drop-id]')?.dataset.dropId ?? null
        return { ...d, active, x: e.clientX, y: e.clientY, target }
      })
    const up = () =>
      setDrag((d) => {
        if (d?.active) {
          // the click that ends the drag comes in this same task; released off its row there is none
          swallowClick.current = true
          window.setTimeout(() => (swallowClick.current = false), 0)
          if (d.target) onDropRef.current(d.recap, d.target)
        }
        return null
      })
    window.addEventListener('pointermove', move)
    window.addEventListener('pointerup', up)
    window.addEventListener('pointercancel', up)
    return () => {
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', up)
      window.removeEventListener('pointercancel', up)
    }
  }, [pressed])

  const press = (recap: Recap, e: ReactPointerEvent) => {
    if (e.button !== 0) return
    setDrag({ recap, startX: e.clientX, startY: e.clientY, x: e.clientX, y: e.clientY, active: false, target: null })
  }
  /** True once for the click that ends a drag. */
  const takeSwallowedClick = () => {
    const s = swallowClick.current
    swallowClick.current = false
    return s
  }
  return { drag: drag?.active ? drag : null, press, takeSwallowedClick }
}
