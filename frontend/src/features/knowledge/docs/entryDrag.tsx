// Moving an entry by dragging it onto a folder or a breadcrumb: the press, the move past a small
// threshold, the chip that follows the pointer, and the drop.
import { FolderOpen } from '@phosphor-icons/react'
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react'
import { FileIcon } from '@/components/brand/file-icons'
import type { ExploreEntry } from './explore'

export const ROOT_TARGET = '__root__'
export const CRUMB_PREFIX = '__bc_'
const DRAG_THRESHOLD = 5

/** The destination folder of a drop target, or null when the target is none. */
export function dropDestination(target: string | null): string | null {
  if (target === null) return null
  if (target === ROOT_TARGET) return ''
  if (target.startsWith(CRUMB_PREFIX)) return target.slice(CRUMB_PREFIX.length)
  return target
}

function targetAt(x: number, y: number): string | null {
  const el = document.elementFromPoint(x, y) as HTMLElement | null
  const folderEl = el?.closest('[data-drop-path]') as HTMLElement | null
  if (folderEl) return folderEl.dataset.dropPath ?? null
  const crumb = el?.closest('[data-drop-target]') as HTMLElement | null
  return crumb?.dataset.dropTarget ?? null
}

/** The drag of one entry; `onDrop` gets the entry and its destination folder when it lands elsewhere. */
export function useEntryDrag(onDrop: (entry: ExploreEntry, dest: string) => void) {
  const pressRef = useRef<{ x: number; y: number; entry: ExploreEntry } | null>(null)
  const [dragged, setDragged] = useState<ExploreEntry | null>(null)
  const [pointer, setPointer] = useState<{ x: number; y: number } | null>(null)
  const [dropTarget, setDropTarget] = useState<string | null>(null)
  const clickConsumed = useRef(false)
  // The handlers read the drag through refs: a release may come before React has drawn the last move.
  const dragRef = useRef<{ entry: ExploreEntry | null; target: string | null }>({ entry: null, target: null })

  const onPointerDown = (e: ReactPointerEvent, entry: ExploreEntry) => {
    if ((e.target as HTMLElement).closest('[data-no-drag]')) return
    pressRef.current = { x: e.clientX, y: e.clientY, entry }
  }

  const onPointerMove = (e: ReactPointerEvent) => {
    const press = pressRef.current
    if (!press) return
    const drag = dragRef.current
    if (!drag.entry && Math.hypot(e.clientX - press.x, e.clientY - press.y) > DRAG_THRESHOLD) {
      drag.entry = press.entry
      setDragged(press.entry)
      clickConsumed.current = true
    }
    if (drag.entry) {
      drag.target = targetAt(e.clientX, e.clientY)
      setPointer({ x: e.clientX, y: e.clientY })
      setDropTarget(drag.target)
    }
  }

  const endDrag = useCallback(() => {
    const { entry, target } = dragRef.current
    dragRef.current = { entry: null, target: null }
    pressRef.current = null
    if (entry) {
      const dest = dropDestination(target)
      if (dest !== null && dest !== entry.path) onDrop(entry, dest)
      // The click this release makes is swallowed; a later click is not.
      window.setTimeout(() => {
        clickConsumed.current = false
      }, 0)
    }
    setDragged(null)
    setPointer(null)
    setDropTarget(null)
  }, [onDrop])

  useEffect(() => {
    if (!dragged) return
    window.addEventListener('pointerup', endDrag)
    return () => window.removeEventListener('pointerup', endDrag)
  }, [dragged, endDrag])

  /** True (once) when the click under way is the release of a drag, which must not open the entry. */
  const swallowClick = () => {
    if (!clickConsumed.current) return false
    clickConsumed.current = false
    return true
  }

  return { dragged, pointer, dropTarget, onPointerDown, onPointerMove, endDrag, swallowClick }
}

/** The chip that follows the pointer while an entry is dragged. */
export function DragChip({ entry, pointer }: { entry: ExploreEntry; pointer: { x: number; y: number } }) {
  return (
    <div className="pointer-events-none fixed z-50 flex items-center gap-2 rounded-md border bg-popover px-2 py-1 text-sm shadow" style={{ left: pointer.x + 12, top: pointer.y + 12 }} data-slot="drag-chip">
      {entry.is_dir ? <FolderOpen className="size-4" /> : <FileIcon extension={entry.extension ?? ''} size={16} />}
      {entry.name}
    </div>
  )
}
