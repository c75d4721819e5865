import { fireEvent, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { NavigationContext } from '@/lib/navigation'
import { englishShown } from '@/test/english'
import { renderWithApp } from '@/test/render'
import type { Conversation } from './conversations'
import { EmptyConversation, WelcomeGreeting, WelcomeSuggestions } from './WelcomeScreen'

const WelcomeScreen = ({ onPrefill }: { onPrefill: (text: string) => void }) => (
  <>
    <WelcomeGreeting />
    <WelcomeSuggestions onPrefill={onPrefill} />
  </>
)

const openMemory = vi.fn()
const selectConversation = vi.fn()
const now = Date.now()
const conv = (id: string, minutesAgo: number, extra: Partial<Conversation> = {}) =>
  ({ id, title: `Title ${id}`, settledAt: null, updatedAt: new Date(now - minutesAgo * 60_000), messageCount: 0, chatType: null, ...extra }) as unknown as Conversation

vi.mock('@/features/knowledge', async (importOriginal) => ({ ...(await importOriginal<object>()), useMemoryDialog: () => ({ openMemory }) }))
vi.mock('@/features/organisations', async (importOriginal) => ({ ...(await importOriginal<object>()), useProfile: () => ({ data: { first_name: ' Ada ' } }) }))
vi.mock('./ConversationProvider', () => ({
  useConversationContext: () => ({
    conversations: [conv('cur', 1), conv('a', 0, { messageCount: 4 }), conv('b', 5 * 60 + 2, { chatType: 'code' }), conv('s', 2, { settledAt: new Date() } as Partial<Conversation>), conv('c', 3 * 24 * 60 + 2, { chatType: 'docs', title: 'New conversation' }), conv('d', 4 * 24 * 60)],
    currentConversationId: 'cur',
    selectConversation,
  }),
}))

describe('welcome screen', () => {
  it('greets by name, the name opening the profile in the memory dialog', () => {
    renderWithApp(<WelcomeScreen onPrefill={vi.fn()} />)
    expect(screen.getByTestId('chat-welcome-greeting')).toHaveTextContent(/, Ada$/)
    fireEvent.click(screen.getByTestId('chat-welcome-name'))
    expect(openMemory).toHaveBeenCalledWith('userProfile')
  })

  it('resumes three open conversations other than the current one, with their age, and opens one by its address', () => {
    const navigate = vi.fn()
    renderWithApp(
      <NavigationContext.Provider value={{ pathname: '/chat/', navigate }}>
        <WelcomeScreen onPrefill={vi.fn()} />
      </NavigationContext.Provider>,
    )
    const cards = screen.getAllByTestId('chat-resume')
    expect(cards.map((c) => c.dataset.conversationId)).toEqual(['a', 'b', 'c'])
    expect(screen.getAllByTestId('chat-resume-age').map((el) => el.textContent)).toEqual(['now', '5h', '3d'])
    expect(cards[0]).toHaveTextContent('4 msgs')
    // each card shows its stored type's icon
    expect(screen.getAllByTestId('chat-resume-type').map((el) => el.dataset.type)).toEqual(['general', 'code', 'docs'])
    fireEvent.click(cards[1]!)
    expect(selectConversation).toHaveBeenCalledWith('b')
    expect(navigate).toHaveBeenCalledWith('/chat/?c=b')
  })

  it('in French, a conversation still under its stored default title resumes as "Nouvelle conversation"', () => {
    renderWithApp(<WelcomeScreen onPrefill={vi.fn()} />, { locale: 'fr' })
    expect(screen.getAllByTestId('chat-resume')[2]).toHaveTextContent('Nouvelle conversation')
    expect(englishShown(['New conversation'])).toEqual([])
  })

  it('a suggestion pre-fills its text, trailing space kept; the empty conversation offers the first three', () => {
    const onPrefill = vi.fn()
    const welcome = renderWithApp(<WelcomeScreen onPrefill={onPrefill} />)
    fireEvent.click(screen.getByText('Search my docs'))
    expect(onPrefill).toHaveBeenLastCalledWith('Search my docs for: ')
    welcome.unmount()
    const empty = renderWithApp(<EmptyConversation onPrefill={onPrefill} />)
    expect(empty.getByText('New conversation')).toBeInTheDocument()
    expect(empty.getAllByTestId('chat-empty-suggestion').map((b) => b.textContent?.trim())).toEqual(['Summarize a document', 'Plan my day', 'Search my docs'])
    fireEvent.click(empty.getByText('Plan my day'))
    expect(onPrefill).toHaveBeenLastCalledWith('Help me plan my day')
  })
})
