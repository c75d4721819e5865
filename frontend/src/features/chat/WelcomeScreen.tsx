// What a chat not created yet shows: a greeting by the time of day with the user's first name, a
// subtitle, suggestions that pre-fill the composer and the open conversations to resume.
import { ChatCircle, Code, FileText } from '@phosphor-icons/react'
import { useMemo, useState, type ReactNode } from 'react'
import { useProfile } from '@/features/organisations'
import { useI18n } from '@/i18n/i18n'
import { useConversationContext } from './ConversationProvider'
import { greetingName, resumeList, SUGGESTIONS, timeOfDay } from './welcome'

const ICONS = { code: Code, documents: FileText } as Record<string, typeof ChatCircle>

export function WelcomeScreen({ onPrefill, composer }: { onPrefill: (text: string) => void; composer?: ReactNode }) {
  const { t, locale } = useI18n()
  const profile = useProfile()
  const store = useConversationContext()
  const [period] = useState(() => timeOfDay(new Date().getHours()))
  // drawn again only when the language changes
  const subtitle = useMemo(() => String(1 + Math.floor(Math.random() * 3)) as '1' | '2' | '3', [locale]) // eslint-disable-line react-hooks/exhaustive-deps
  const name = greetingName(profile.data?.first_name) ?? t('welcome.user')
  const resume = resumeList(store.conversations, store.currentConversationId)
  return (
    <div data-testid="chat-welcome" className="flex flex-col items-center gap-6 py-16 text-center">
      <div>
        <h1 data-testid="chat-welcome-greeting" className="text-2xl font-semibold">
          {t(`welcome.greeting.${period}`)}, {name}
        </h1>
        <p className="mt-1 hidden text-muted-foreground sm:block">{t(`welcome.playfulSubtitle.${period}.${subtitle}`)}</p>
      </div>
      {composer && <div className="w-full text-left">{composer}</div>}
      <div className="flex flex-wrap justify-center gap-2">
        {SUGGESTIONS.map((s) => (
          <button
            key={s}
            type="button"
            data-testid="chat-suggestion"
            className="rounded-full border px-3 py-1.5 text-sm hover:bg-muted"
            onClick={() => onPrefill(t(`welcome.sugg${s}Prefill`))}
          >
            {t(`welcome.sugg${s}`)}
          </button>
        ))}
      </div>
      {resume.length > 0 && (
        <div className="w-full text-left">
          <div className="mb-2 flex items-center gap-2 text-xs text-muted-foreground">
            {t('welcome.resume')}
            <span className="h-px flex-1 bg-border" />
          </div>
          <div className="grid grid-cols-1 gap-2 sm:grid-cols-3">
            {resume.map((c) => {
              const Icon = ICONS[c.chatType ?? ''] ?? ChatCircle
              return (
                <button
                  key={c.id}
                  type="button"
                  data-testid="chat-resume"
                  data-conversation-id={c.id}
                  className="flex flex-col gap-1 rounded-lg border p-2 text-left text-sm hover:bg-muted"
                  onClick={() => store.selectConversation(c.id)}
                >
                  <span className="flex items-center gap-1 text-xs text-muted-foreground">
                    <Icon size={12} />
                    <span className="flex-1" />
                    {(c.messageCount ?? 0) > 0 && t('welcome.msgs', { count: c.messageCount })}
                  </span>
                  <span className="truncate">{c.title || t('page.newChat')}</span>
                </button>
              )
            })}
          </div>
        </div>
      )}
    </div>
  )
}
