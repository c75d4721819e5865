import '@testing-library/jest-dom/vitest'
import { act, cleanup, configure, waitFor } from '@testing-library/react'
import { toast } from 'sonner'
import { afterAll, afterEach, beforeAll, vi } from 'vitest'
import { loadDictionary } from '@/i18n/i18n'
import { server } from './server'

// jsdom lays nothing out and has no element scrolling; views that follow a stream call it.
Element.prototype.scrollTo ??= function scrollTo() {}
// Nor pointer capture: the toasts capture the pointer when pressed, so a click on a toast's button would throw.
Element.prototype.setPointerCapture ??= function setPointerCapture() {}
Element.prototype.releasePointerCapture ??= function releasePointerCapture() {}
Element.prototype.hasPointerCapture ??= function hasPointerCapture() {
  return false
}

// Lazily loaded pages can take seconds on a busy machine; a wait ends only when its condition never comes.
configure({ asyncUtilTimeout: 20_000 })

beforeAll(async () => {
  server.listen({ onUnhandledRequest: 'error' })
  // pages render their texts at once, as they do after the start-up load
  await Promise.all([loadDictionary('en'), loadDictionary('fr')])
})
// A toast that leaves (closed, or its time up) updates its toaster once more 200 ms later, from a timer that
// outlives the toaster. Let every toast leave while the page is still here: after the file's last test the
// window is gone, and that update would throw.
async function letToastsLeave() {
  const present = () => document.querySelector('[data-sonner-toast]') !== null
  if (!present()) return
  if (vi.isFakeTimers()) {
    act(() => {
      toast.dismiss()
    })
    await act(() => vi.advanceTimersByTimeAsync(1000))
    return
  }
  // A toast already leaving (closed from its button, or its time up) is let go first: dismissing it again
  // would start a second removal, whose update could come after the window is gone.
  await waitFor(() => {
    if (document.querySelector('[data-sonner-toast][data-removed="true"]')) throw new Error('a toast is still leaving')
  })
  if (!present()) return
  act(() => {
    toast.dismiss()
  })
  await waitFor(() => {
    if (present()) throw new Error('a toast is still leaving')
  })
}

afterEach(async () => {
  await letToastsLeave()
  cleanup()
  server.resetHandlers()
  delete window.__WYK__
})
afterAll(() => server.close())
