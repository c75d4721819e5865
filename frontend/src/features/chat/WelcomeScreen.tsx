// What a chat not created yet shows: a greeting by the time of day with the user's first name, a
// subtitle, suggestions that pre-fill the composer and the open conversations to resume. The empty
// state of a conversation without messages offers the first three suggestions.
import { ArrowRight, BookOpen, CalendarCheck, ChatCircle, Code, Lightbulb, MagnifyingGlass, PencilSimple } from '@phosphor-icons/react'
import { useMemo, useState } from 'react'
import { Button } from '@/components/ui/button'
import { EmptyState } from '@/components/ui/empty-state'
import { useMemoryDialog } from '@/features/knowledge'
import { useProfile } from '@/features/organisations'
import { useI18n } from '@/i18n/i18n'
import { relativeTime, useMinuteClock } from '@/lib/clock'
import { useNavigate } from '@/lib/navigation'
import { paths } from '@/lib/routes'
import { useConversationContext } from './ConversationProvider'
import { shownConversationTitle } from './conversations'
import { greetingName, resumeList, SUGGESTIONS, timeOfDay } from './welcome'

/** The stored conversation type's icon, as the chat header shows it. */
const ICONS = { code: Code, docs: BookOpen } as Record<string, typeof ChatCircle>
const SUGGESTION_ICONS: Record<(typeof SUGGESTIONS)[number], typeof ChatCircle> = { Summarize: BookOpen, Plan: CalendarCheck, Search: MagnifyingGlass, Skill: Lightbulb }
const rise = (delay: number) => ({ animation: `welcome-rise 0.3s ease-out ${delay}s both` })

/** "Good morning, Ada": the name opens the memory dialog on the user's profile. */
function Greeting() {
  const { t, locale } = useI18n()
  const profile = useProfile()
  const { openMemory } = useMemoryDialog()
  const [period] = useState(() => timeOfDay(new Date().getHours()))
  // drawn again only when the language changes
  const subtitle = useMemo(() => String(1 + Math.floor(Math.random() * 3)) as '1' | '2' | '3', [locale]) // eslint-disable-line react-hooks/exhaustive-deps
  const name = greetingName(profile.data?.first_name) ?? t('welcome.user')
  return (
    <div>
      <h1 data-testid="chat-welcome-greeting" className="text-2xl font-semibold" style={rise(0.1)}>
        {t(`welcome.greeting.${period}`)},{' '}
        <button type="button" data-testid="chat-welcome-name" title={t('welcome.editProfile')} className="group inline-flex items-center gap-1 rounded hover:text-primary" onClick={() => openMemory('userProfile')}>
          {name}
          <PencilSimple size={16} className="opacity-40 group-hover:opacity-100" />
        </button>
      </h1>
      <p className="mt-1 hidden text-muted-foreground sm:block" style={rise(0.2)}>
        {t(`welcome.playfulSubtitle.${period}.${subtitle}`)}
      </p>
    </div>
  )
}

/** The three most recently updated open conversations, with their type, age and size. */
function ResumeList() {
  const { t } = useI18n()
  const store = useConversationContext()
  const navigate = useNavigate()
  const now = useMinuteClock()
  const resume = resumeList(store.conversations, store.currentConversationId)
  if (resume.length === 0) return null
  return (
    <div className="w-full text-left">
      <div className="mb-2 flex items-center gap-2 text-xs text-muted-foreground">
        {t('welcome.resume')}
        <span className="h-px flex-1 bg-border" />
      </div>
      <div className="grid grid-cols-1 gap-2 sm:grid-cols-3">
        {resume.map((c) => {
          const type = c.chatType && ICONS[c.chatType] ? c.chatType : 'general'
          const Icon = ICONS[type] ?? ChatCircle
          return (
            <button
              key={c.id}
              type="button"
              data-testid="chat-resume"
              data-conversation-id={c.id}
              className="flex flex-col gap-1 rounded-lg border p-2 text-left text-sm hover:bg-muted"
              onClick={() => {
                store.selectConversation(c.id)
                navigate(paths.conversation(c.id))
              }}
            >
              <span className="flex items-center gap-1 text-xs text-muted-foreground">
                <Icon size={12} data-type={type} data-testid="chat-resume-type" />
                <span data-testid="chat-resume-age">{relativeTime(c.updatedAt, now, t)}</span>
                <span className="flex-1" />
                {(c.messageCount ?? 0) > 0 && t('sidebar.messagesShort', { count: c.messageCount })}
              </span>
              <span className="truncate">{shownConversationTitle(c.title, t)}</span>
            </button>
          )
        })}
      </div>
    </div>
  )
}

/** The welcome screen's top: the greeting above the composer (the chat page places the composer between
 * the two halves, so that it stays the same composer when the first message turns the page into a conversation). */
export function WelcomeGreeting() {
  return (
    <div data-testid="chat-welcome" className="flex flex-col items-center pb-6 pt-16 text-center">
      <Greeting />
    </div>
  )
}

/** The welcome screen below the composer: the suggestions and the conversations to resume. */
export function WelcomeSuggestions({ onPrefill }: { onPrefill: (text: string) => void }) {
  const { t } = useI18n()
  return (
    <div className="flex w-full flex-col items-center gap-6 pb-16 pt-6 text-center" style={rise(0.3)}>
      <div className="flex flex-wrap justify-center gap-2">
        {SUGGESTIONS.map((s) => {
          const Icon = SUGGESTION_ICONS[s]
          return (
            <button key={s} type="button" data-testid="chat-suggestion" className="flex items-center gap-1.5 rounded-full border px-3 py-1.5 text-sm hover:bg-muted" onClick={() => onPrefill(t(`welcome.sugg${s}Prefill`))}>
              <Icon size={14} /> {t(`welcome.sugg${s}`)}
            </button>
          )
        })}
      </div>
      <ResumeList />
    </div>
  )
}

/** A conversation without messages: the first three suggestions as its way to start. */
export function EmptyConversation({ onPrefill }: { onPrefill: (text: string) => void }) {
  const { t } = useI18n()
  return (
    <EmptyState
      icon={<ChatCircle />}
      title={t('chat.emptyTitle')}
      description={t('chat.emptyDescription')}
      className="py-16"
      action={
        <div className="flex w-72 flex-col gap-2" data-testid="chat-empty-suggestions">
          {SUGGESTIONS.slice(0, 3).map((s) => {
            const Icon = SUGGESTION_ICONS[s]
            return (
              <Button key={s} variant="outline" className="w-full justify-start" data-testid="chat-empty-suggestion" onClick={() => onPrefill(t(`welcome.sugg${s}Prefill`))}>
                <Icon /> <span className="flex-1 text-left">{t(`welcome.sugg${s}`)}</span> <ArrowRight />
              </Button>
            )
          })}
        </div>
      }
    />
  )
}
