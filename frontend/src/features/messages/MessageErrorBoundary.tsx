// One message that fails to render is replaced by a short notice; the messages around it stay.
import { Component, type ErrorInfo, type ReactNode } from 'react'
import { useI18n } from '@/i18n/i18n'

function MessageRenderFailed() {
  const { t } = useI18n()
  return (
    <div role="alert" className="rounded-lg bg-muted px-3 py-2 text-sm text-muted-foreground" data-slot="message-render-failed">
      {t('message.renderFailed')}
    </div>
  )
}

interface Props {
  /** a new value (the message changed) lets the message try again */
  resetKey?: unknown
  children?: ReactNode
}

interface State {
  failed: boolean
  failedFor: unknown
}

export class MessageErrorBoundary extends Component<Props, State> {
  state: State = { failed: false, failedFor: undefined }

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true }
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (state.failed && state.failedFor !== undefined && props.resetKey !== state.failedFor) return { failed: false, failedFor: undefined }
    return null
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[MessageErrorBoundary] Message render error:', error, info.componentStack)
    this.setState({ failedFor: this.props.resetKey })
  }

  render() {
    return this.state.failed ? <MessageRenderFailed /> : this.props.children
  }
}
