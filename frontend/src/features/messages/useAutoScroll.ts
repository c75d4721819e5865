// Keeps a scrolling message list at its bottom while content arrives; the reader breaks away by
// scrolling up (wheel or touch) and re-attaches by coming back near the bottom.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react'

export const AT_BOTTOM_PX = 50
export const USER_SCROLL_MS = 150
export const DETACH_GRACE_MS = 400

export interface AutoScrollOptions {
  containerRef: RefObject<HTMLElement | null>
  deps: readonly unknown[]
  isStreaming: boolean
  threshold?: number
  key?: unknown
  autoScroll?: boolean
}

export const distanceToBottom = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight

/** Whether a user scroll re-attaches: not following, past the grace period, and near the bottom. */
export function shouldReattach(o: { following: boolean; userScrolling: boolean; sinceDetachMs: number; distance: number; threshold: number }): boolean {
  return o.userScrolling && !o.following && o.sinceDetachMs >= DETACH_GRACE_MS && o.distance < o.threshold
}

export function useAutoScroll({ containerRef, deps, isStreaming, threshold = 180, key = null, autoScroll = true }: AutoScrollOptions) {
  const [isAtBottom, setIsAtBottom] = useState(true)
  const [showNewMessages, setShowNewMessages] = useState(false)
  const following = useRef(true)
  const userScrolling = useRef(false)
  const userTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  const detachedAt = useRef(0)
  const frame = useRef<number | undefined>(undefined)

  const cancelFrame = () => {
    if (frame.current !== undefined) cancelAnimationFrame(frame.current)
    frame.current = undefined
  }

  const [lastKey, setLastKey] = useState(key)
  if (lastKey !== key) {
    setLastKey(key)
    setIsAtBottom(true)
    setShowNewMessages(false)
  }
  useEffect(() => {
    following.current = true
  }, [key])

  useEffect(() => {
    const el = containerRef.current
    if (!el) return
    const markUser = () => {
      userScrolling.current = true
      clearTimeout(userTimer.current)
      userTimer.current = setTimeout(() => (userScrolling.current = false), USER_SCROLL_MS)
    }
    const detach = () => {
      following.current = false
      detachedAt.current = performance.now()
      cancelFrame()
    }
    const onWheel = (e: WheelEvent) => {
      markUser()
      if (e.deltaY < 0 && following.current) detach()
    }
    const onTouchStart = () => {
      markUser()
      if (following.current) detach()
    }
    const onTouchMove = () => {
      if (following.current && distanceToBottom(el) > threshold) detach()
    }
    const onScroll = () => {
      const distance = distanceToBottom(el)
      setIsAtBottom(distance <= AT_BOTTOM_PX)
      if (
        shouldReattach({
          following: following.current,
          userScrolling: userScrolling.current,
          sinceDetachMs: performance.now() - detachedAt.current,
          distance,
          threshold,
        })
      ) {
        following.current = true
        setShowNewMessages(false)
      }
    }
    const passive = { passive: true } as const
    el.addEventListener('wheel', onWheel, passive)
    el.addEventListener('touchstart', onTouchStart, passive)
    el.addEventListener('touchmove', onTouchMove, passive)
    el.addEventListener('scroll', onScroll, passive)
    return () => {
      el.removeEventListener('wheel', onWheel)
      el.removeEventListener('touchstart', onTouchStart)
      el.removeEventListener('touchmove', onTouchMove)
      el.removeEventListener('scroll', onScroll)
      clearTimeout(userTimer.current)
    }
  }, [containerRef, threshold])

  useEffect(() => {
    const el = containerRef.current
    if (!el) return
    if (!following.current) {
      setShowNewMessages(el.scrollHeight > el.clientHeight)
      setIsAtBottom(distanceToBottom(el) <= AT_BOTTOM_PX)
      return
    }
    if (!autoScroll) return
    cancelFrame()
    frame.current = requestAnimationFrame(() => {
      frame.current = undefined
      if (!following.current) return
      el.scrollTo({ top: el.scrollHeight, behavior: isStreaming ? 'auto' : 'smooth' })
    })
    return cancelFrame
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `deps` is the caller's change list
  }, [...deps, isStreaming, autoScroll, containerRef])

  const scrollToBottom = useCallback(
    (behavior: ScrollBehavior = 'smooth') => {
      const el = containerRef.current
      following.current = true
      setIsAtBottom(true)
      setShowNewMessages(false)
      el?.scrollTo({ top: el.scrollHeight, behavior })
    },
    [containerRef],
  )

  return { isAtBottom, showNewMessages, scrollToBottom }
}
