// The transcription language's button and list, on the recap page and on a note's recording bar.
import { Translate } from '@phosphor-icons/react'
import { Button } from '@/components/ui/button'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuLabel, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { useI18n } from '@/i18n/i18n'
import { recapLanguages } from './autosave'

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
