// The main window's dictation into a focused field loads after the first paint.
import { lazy, Suspense } from 'react'

const Impl = lazy(() => import('./fieldDictation').then((m) => ({ default: m.FieldDictation })))

export function FieldDictation() {
  return (
    <Suspense fallback={null}>
      <Impl />
    </Suspense>
  )
}
