import userEvent from '@testing-library/user-event'
import { fireEvent, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { KnowledgeDialogsProvider, useContextsDialog } from '@/features/knowledge'
import { renderWithApp } from '@/test/render'
import { ContextsButton, SkillsButton } from './composerButtons'

const attached = vi.hoisted(() => ({ byConversation: {} as Record<string, { id: string; name: string }[]> }))
vi.mock('@/features/contexts', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  useConversationContexts: (id: string | null) => ({ data: id ? attached.byConversation[id] : undefined }),
}))

function ContextsOpen() {
  return <span data-testid="contexts-open">{String(useContextsDialog().open)}</span>
}

function show(conversationId: string | null) {
  renderWithApp(
    <KnowledgeDialogsProvider>
      <SkillsButton />
      <ContextsButton conversationId={conversationId} />
      <ContextsOpen />
    </KnowledgeDialogsProvider>,
  )
}

describe('composer skills and contexts buttons', () => {
  beforeAll(() => {
    // the tooltip measures itself
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver
  })

  it('open their dialogs; the skills icon is filled while its dialog is open', async () => {
    show(null)
    const skills = screen.getByTestId('composer-skills')
    expect(skills).toHaveAccessibleName('Skills')
    // the tooltip opens on hover, after the provider's short delay
    await userEvent.hover(skills)
    expect(await screen.findByRole('tooltip')).toHaveTextContent('Skills')
    expect(skills).toHaveAttribute('aria-pressed', 'false')
    fireEvent.click(skills)
    expect(skills).toHaveAttribute('aria-pressed', 'true')
    const contexts = screen.getByTestId('composer-contexts')
    expect(contexts).toHaveAccessibleName('Attach a context bundle')
    fireEvent.click(contexts)
    expect(screen.getByTestId('contexts-open')).toHaveTextContent('true')
  })

  it.each([
    ['no conversation', null, null],
    ['nothing attached', 'c0', null],
    ['one context', 'c1', 'Design'],
    ['three contexts', 'c3', 'Design +2'],
  ])('%s', (_name, id, label) => {
    attached.byConversation = { c0: [], c1: [{ id: '1', name: 'Design' }], c3: ['Design', 'Brand', 'Legal'].map((name, i) => ({ id: String(i), name })) }
    show(id)
    if (label) expect(screen.getByTestId('composer-contexts-label')).toHaveTextContent(label)
    else expect(screen.queryByTestId('composer-contexts-label')).toBeNull()
  })
})
