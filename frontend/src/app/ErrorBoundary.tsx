import { Component, type ErrorInfo, type ReactNode } from 'react'

interface Props {
  fallback?: ReactNode
  children?: ReactNode
}

interface State {
  error: Error | null
}

// The boundary stands outside the language provider and must draw even when nothing else loaded, so it
// holds its own few texts and follows the language the document was given.
const PANEL_TEXTS = {
  en: {
    title: 'Something went wrong',
    body: 'The application encountered an unexpected error. Please reload to continue.',
    reload: 'Reload Application',
  },
  fr: {
    title: 'Un problème est survenu',
    body: "L'application a rencontré une erreur inattendue. Recharge-la pour continuer.",
    reload: "Recharger l'application",
  },
}

const panelTexts = () => (document.documentElement.lang.toLowerCase().startsWith('fr') ? PANEL_TEXTS.fr : PANEL_TEXTS.en)

/** The outermost error boundary: once failed, it stays failed until the page reloads. */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null }

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) }
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[ErrorBoundary] Uncaught error:', error, info.componentStack)
  }

  render() {
    const { error } = this.state
    if (!error) return this.props.children
    if (this.props.fallback !== undefined) return this.props.fallback
    const texts = panelTexts()
    return (
      <div role="alert" className="flex min-h-full w-full items-center justify-center bg-background p-6 text-foreground">
        <div className="flex max-w-md flex-col items-center gap-3 text-center">
          <h1 className="text-lg font-semibold">{texts.title}</h1>
          <p className="text-sm text-muted-foreground">{texts.body}</p>
          <pre className="max-h-32 w-full overflow-auto rounded-md bg-muted p-2 text-left font-mono text-xs whitespace-pre-wrap">
            {error.message}
          </pre>
          <button
            type="button"
            className="h-8 rounded-lg bg-primary px-3 text-sm font-medium text-primary-foreground hover:bg-primary/80"
            onClick={() => window.location.reload()}
          >
            {texts.reload}
          </button>
        </div>
      </div>
    )
  }
}
