// Keeps a conversation that fails to render from taking the window down: a card offers to render it
// again (until it has failed twice in a row) or to start a new chat.
import { Warning } from '@phosphor-icons/react'
import { Component, type ErrorInfo, type ReactNode } from 'react'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'

/** Crashes in a row of one conversation after which reloading is no longer offered. */
export const REPEATED_CRASHES = 2

interface Props {
  conversationId: string | null
  onNewChat: () => void
  children: ReactNode
}

interface State {
  hasError: boolean
  crashCount: number
  /** The conversation that failed last; undefined before any failure. */
  crashedId: string | null | undefined
}

function CrashCard({ crashCount, onReload, onNewChat }: { crashCount: number; onReload: () => void; onNewChat: () => void }) {
  const { t } = useI18n()
  const repeated = crashCount >= REPEATED_CRASHES
  return (
    <div data-testid="chat-error" className="flex h-full items-center justify-center p-6">
      <div className="flex max-w-md flex-col items-center gap-3 rounded-xl border bg-card p-6 text-center">
        <Warning size={28} className="text-destructive" />
        <h2 className="font-semibold">{t('chatError.title')}</h2>
        <p className="text-sm text-muted-foreground">{repeated ? t('chatError.repeated') : t('chatError.description')}</p>
        <div className="flex gap-2">
          {!repeated && (
            <Button variant="outline" size="sm" data-testid="chat-error-reload" onClick={onReload}>
              {t('chatError.reload')}
            </Button>
          )}
          <Button size="sm" data-testid="chat-error-new" onClick={onNewChat}>
            {t('chatError.newChat')}
          </Button>
        </div>
      </div>
    </div>
  )
}

export class ChatErrorBoundary extends Component<Props, State> {
  state: State = { hasError: false, crashCount: 0, crashedId: undefined }

  static getDerivedStateFromError(): Partial<State> {
    return { hasError: true }
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error('[ChatErrorBoundary] Conversation render error:', error, info.componentStack)
    const id = this.props.conversationId
    this.setState((s) => ({ crashCount: s.crashedId !== undefined && s.crashedId === id ? s.crashCount + 1 : 1, crashedId: id }))
  }

  componentDidUpdate(prev: Props) {
    if (prev.conversationId !== this.props.conversationId && this.state.hasError) this.setState({ hasError: false, crashCount: 0 })
  }

  private reload = () => {
    if (this.state.crashCount >= REPEATED_CRASHES) return
    this.setState({ hasError: false })
  }

  private newChat = () => {
    this.setState({ hasError: false, crashCount: 0 })
    this.props.onNewChat()
  }

  render() {
    if (!this.state.hasError) return this.props.children
    return <CrashCard crashCount={this.state.crashCount} onReload={this.reload} onNewChat={this.newChat} />
  }
}
