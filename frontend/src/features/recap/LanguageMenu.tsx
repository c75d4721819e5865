// The transcription language's button and list, on the recap page and on a note's recording bar, and the
// language a recording takes when none was chosen.
import { Translate } from '@phosphor-icons/react'
import { Button } from '@/components/ui/button'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuLabel, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { useI18n } from '@/i18n/i18n'
import { useSettings } from '@/lib/settings'
import { getDefaultRecapLanguage, recapLanguages } from './autosave'

/** The default transcription language, from the last choice, the settings' language and the shown one. */
export function useDefaultRecapLanguage(): string {
  const { locale } = useI18n()
  const settings = useSettings()
  const settingsLanguage = (settings.data as { language?: string } | undefined)?.language ?? null
  return getDefaultRecapLanguage(settingsLanguage, locale)
}

export function LanguageMenu({
  language,
  onChoose,
  variant = 'outline',
}: {
  language: string
  onChoose: (code: string) => void
  variant?: 'outline' | 'ghost'
}) {
  const { t } = useI18n()
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant={variant} size="sm" className="rounded-full" aria-label={t('recap.language')} title={t('recap.language')}>
          <Translate />
          {language.toUpperCase()}
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end">
        <DropdownMenuLabel>{t('recap.language')}</DropdownMenuLabel>
        {recapLanguages.map((l) => (
          <DropdownMenuItem key={l.code} onSelect={() => onChoose(l.code)}>
            {l.label}
            {l.code === language && <span className="ml-auto">✓</span>}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  )
}
