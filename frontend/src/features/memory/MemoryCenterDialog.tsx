// The memory centre's dialog loads, with the centre and its texts, when it is first opened, and stays for
// its closing animation.
import { lazy, Suspense, useState } from 'react'
import { useMemoryDialog } from '@/features/knowledge'
import { withTexts } from '@/i18n/i18n'

const MemoryCenterDialogBody = lazy(() => withTexts(import('./MemoryCenterDialogBody')))

export function MemoryCenterDialog() {
  const { open } = useMemoryDialog()
  const [used, setUsed] = useState(open)
  if (open && !used) setUsed(true)
  if (!used) return null
  return (
    <Suspense fallback={null}>
      <MemoryCenterDialogBody />
    </Suspense>
  )
}
