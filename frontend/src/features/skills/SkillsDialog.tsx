// The skills dialog loads, with the page and its texts, when it is first opened, and stays for its
// closing animation.
import { lazy, Suspense, useState } from 'react'
import { useSkillsDialog } from '@/features/knowledge'
import { withTexts } from '@/i18n/i18n'

const SkillsDialogBody = lazy(() => withTexts(import('./SkillsDialogBody')))

export function SkillsDialog() {
  const { open } = useSkillsDialog()
  const [used, setUsed] = useState(open)
  if (open && !used) setUsed(true)
  if (!used) return null
  return (
    <Suspense fallback={null}>
      <SkillsDialogBody />
    </Suspense>
  )
}
