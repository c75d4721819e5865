// The name of a memory category in the interface language; any other category shows its key.
import { useI18n } from '@/i18n/i18n'
import { formatMemoryKey, memoryCategories } from './memoryRules'

type Category = (typeof memoryCategories)[number]

const known = (c: string): c is Category => (memoryCategories as readonly string[]).includes(c)

export function useCategoryLabel(): (category: string) => string {
  const { t } = useI18n()
  return (category) => (known(category) ? t(`memory.categories.${category}`) : formatMemoryKey(category))
}
