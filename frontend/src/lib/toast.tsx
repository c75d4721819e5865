// The toasts' library loads with the first toast, or a moment after the window's first paint. The
// build binds every `sonner` import but this file's to this module (vite.config.ts), so the pages keep
// importing `toast` and `Toaster` from 'sonner' as usual. Until the first toast, `Toaster` draws
// nothing; a toast asked for before the library has loaded shows once it has (the library shows the
// toasts made before its Toaster mounted), in the order asked.
import { forwardRef, useEffect, useState, useSyncExternalStore, type ComponentProps } from 'react'
import type * as Library from 'sonner'

type Toast = typeof Library.toast
type Options = Library.ExternalToast | undefined

let library: typeof Library | undefined
let loading: Promise<typeof Library> | undefined
// Toasts asked for while the library was not there: each one lets a toaster whose load failed try again.
let asked = 0
let nextId = 1
const watchers = new Set<() => void>()

function load(): Promise<typeof Library> {
  loading ??= import('sonner').then(
    (module) => {
      library = module
      // tests that take the page's files away wait for this
      document.documentElement.dataset.toasts = 'loaded'
      return module
    },
    (error: unknown) => {
      loading = undefined // the next toast tries again
      throw error
    },
  )
  return loading
}

/** Runs `show` with the library's toast now when it has loaded, else once it has. */
function withToast(show: (toast: Toast) => unknown): void {
  if (!library || asked === 0) {
    asked++
    for (const watch of watchers) watch()
  }
  if (library) show(library.toast)
  else load().then((module) => show(module.toast), (error: unknown) => console.error('[toast] the toasts could not load', error))
}

/** The caller's id, or a new one: the id is known before the library has loaded. */
const idOf = (data: Options) => data?.id ?? nextId++

function kind(name: 'success' | 'info' | 'warning' | 'error' | 'message' | 'loading') {
  return (message: Parameters<Toast[typeof name]>[0], data?: Options) => {
    const id = idOf(data)
    withToast((toast) => toast[name](message, { ...data, id }))
    return id
  }
}

export const toast: Toast = Object.assign(
  (message: Parameters<Toast>[0], data?: Options) => {
    const id = idOf(data)
    withToast((toast) => toast(message, { ...data, id }))
    return id
  },
  {
    success: kind('success'),
    info: kind('info'),
    warning: kind('warning'),
    error: kind('error'),
    message: kind('message'),
    loading: kind('loading'),
    custom: (jsx: Parameters<Toast['custom']>[0], data?: Options) => {
      const id = idOf(data)
      withToast((toast) => toast.custom(jsx, { ...data, id }))
      return id
    },
    promise: ((promise, data) => {
      const id = data?.id ?? nextId++
      const settled = Promise.resolve(typeof promise === 'function' ? promise() : promise)
      withToast((toast) => toast.promise(settled, { ...data, id }))
      return Object.assign(id, { unwrap: () => settled })
    }) as Toast['promise'],
    // nothing is on screen before the first toast
    dismiss: (id?: number | string) => {
      if (loading) void loading.then((module) => module.toast.dismiss(id))
      return id as number | string
    },
  },
  {
    getHistory: () => library?.toast.getHistory() ?? [],
    getToasts: () => library?.toast.getToasts() ?? [],
  },
)

const subscribe = (watch: () => void) => {
  watchers.add(watch)
  return () => void watchers.delete(watch)
}
const askedSoFar = () => asked

/** Shortly after the window's first paint the library loads anyway: a toast then shows at once, also
 * when the page's files can no longer be fetched (a page served by a backend that has gone). */
export const PRELOAD_AFTER_MS = 300

/** The window's toaster: nothing until the first toast, then the library's. A failed load draws nothing
 * and is tried again with the next toast; it never reaches the page's error screen. */
export const Toaster = forwardRef<HTMLElement, ComponentProps<typeof Library.Toaster>>(function Toaster(props, ref) {
  const wanted = useSyncExternalStore(subscribe, askedSoFar, askedSoFar)
  const [Loaded, setLoaded] = useState(() => (wanted > 0 ? library?.Toaster : undefined))
  useEffect(() => {
    const timer = setTimeout(() => load().catch(() => {}), PRELOAD_AFTER_MS)
    return () => clearTimeout(timer)
  }, [])
  useEffect(() => {
    if (wanted === 0 || Loaded) return
    let live = true
    load().then(
      (module) => live && setLoaded(() => module.Toaster),
      () => {},
    )
    return () => {
      live = false
    }
  }, [wanted, Loaded])
  return Loaded ? <Loaded ref={ref} {...props} /> : null
})

export type { Action, ExternalToast, ToastClassnames, ToastT, ToastToDismiss, ToasterProps } from 'sonner'
