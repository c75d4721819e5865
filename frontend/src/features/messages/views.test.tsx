import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { renderWithApp } from '@/test/render'
import { MarkdownContent } from './markdown'
import type { ChatMessage, MessagePart } from './messages'
import { MessageView } from './MessageView'
import { normalizeQuestion } from './questions'
import { UserInputForm } from './QuestionViews'
import { ToolCallRow } from './ToolCallRow'
import { ToolArgsView, ToolOutputView, ToolResultView } from './ToolViews'
import { BatchResultCard, DocumentResultCard, SkillLearnedCard, SkillsFoundCard } from './Cards'
import { BACKEND } from '@/test/server'


describe('markdown', () => {
  it('strips scripts, event handlers and javascript: links', () => {
    const { container } = render(
      <MarkdownContent content={'<script>alert(1)</script>\n\nhi <img src=x onerror="alert(2)"> [bad](javascript:alert(3)) [rel](./doc) [mail](mailto:a@b.c) <a href="https://x.y" onclick="alert(4)">raw</a>'} />,
    )
    expect(container.querySelector('script')).toBeNull()
    expect(container.querySelector('img')).toBeNull()
    expect(container.innerHTML).not.toMatch(/onerror|javascript:/)
    const links = [...container.querySelectorAll('a')]
    expect(links.map((a) => a.textContent)).toEqual(['bad', 'rel', 'mail'])
    expect(links.map((a) => a.getAttribute('href') ?? '')).toEqual(['', './doc', 'mailto:a@b.c'])
    for (const a of links) expect(a).toHaveAttribute('rel', 'noopener noreferrer')
  })

  it('shows paths as chips only once the answer is complete', () => {
    const { rerender, container } = renderWithApp(<MarkdownContent content="See /home/ann/notes/today.md for it" isStreaming />)
    expect(container.querySelector('[data-slot="path-chip"]')).toBeNull()
    rerender(<MarkdownContent content="See /home/ann/notes/today.md for it" />)
    expect(container.querySelector('[data-slot="path-chip"]')).toHaveTextContent('/home/ann/notes/today.md')
  })

  it('keeps a backslash path with a drive letter byte for byte', () => {
    const { container } = renderWithApp(<MarkdownContent content={`Open ${String.raw`C:\Users\ann\my_notes\plan.txt`} now`} />)
    expect(container.querySelector('[data-slot="path-chip"]')).toHaveTextContent(String.raw`C:\Users\ann\my_notes\plan.txt`)
  })

  it.each([
    ['a fenced block of one path is a chip', '```\n~/notes/today.md\n```', 1, false],
    ['a fenced block with a second line stays a block', '```\n~/notes/today.md\nmore\n```', 1, true],
    ['inline code without a slash stays code', '`npm test`', 0, false],
    ['inline code with a path shows the chip inside the code', '`cat /etc/hosts`', 1, false],
  ])('%s', (_, md, chips, pre) => {
    const { container } = renderWithApp(<MarkdownContent content={md} />)
    expect(container.querySelectorAll('[data-slot="path-chip"]')).toHaveLength(chips)
    expect(!!container.querySelector('pre')).toBe(pre)
    if (md.startsWith('`cat')) expect(container.querySelector('code')).toHaveTextContent('cat /etc/hosts')
  })
})

describe('tool views', () => {
  it.each([
    ['five plain keys as rows', { a: 1, b: 'x', c: null, d: true, e: 2 }, 'tool-args'],
    ['six keys as JSON', { a: 1, b: 2, c: 3, d: 4, e: 5, f: 6 }, 'json-view'],
    ['a nested object as JSON', { a: { b: 1 } }, 'json-view'],
  ])('arguments: %s', (_, args, slot) => {
    const { container } = renderWithApp(<ToolArgsView args={args} toolName="read_file" />)
    expect(container.querySelector(`[data-slot="${slot}"]`)).not.toBeNull()
  })

  it.each([
    ['a b c d', 4],
    ['a b c', 0],
  ])('line numbers for %s', (words, numbers) => {
    const { container } = renderWithApp(<ToolOutputView output={words.split(' ').join('\n')} toolName="execute_terminal" isError />)
    expect(container.querySelectorAll('[data-slot="code-lines"][data-numbered] > div')).toHaveLength(numbers)
  })

  it('speaks a tool\'s clip once through the shared player, and never a clip heard in an earlier run', async () => {
    localStorage.setItem('orvik_played_audio_ids', JSON.stringify(['audio_old_QUJD_1200']))
    const sources: string[] = []
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      sources.push(this.src)
      return Promise.resolve()
    })
    const clip = (messageId: string) => renderWithApp(<ToolResultView result={{ name: 'loud_speaking', output: '🔊AUDIO:QUJD:1200🔊' }} messageId={messageId} />)
    clip('old').unmount()
    clip('new').unmount()
    await waitFor(() => expect(JSON.parse(localStorage.getItem('orvik_played_audio_ids')!)).toContain('audio_new_QUJD_1200'))
    clip('new')
    await act(() => Promise.resolve())
    expect(sources.filter((s) => s.startsWith('data:audio/mpeg'))).toEqual(['data:audio/mpeg;base64,QUJD'])
    vi.restoreAllMocks()
    localStorage.clear()
  })

  it('asks for a clip the page may not play yet once, whatever renders follow', async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockRejectedValue(new DOMException('locked', 'NotAllowedError'))
    const view = () => <ToolResultView result={{ name: 'loud_speaking', output: '🔊AUDIO:UVJT:1500🔊' }} messageId="locked" />
    const { rerender } = renderWithApp(view())
    await act(() => Promise.resolve())
    rerender(view())
    rerender(view())
    await act(() => Promise.resolve())
    expect(play.mock.calls.length).toBe(1)
    vi.restoreAllMocks()
    localStorage.clear()
  })

  it('shows only the player for an audio-only output, the image for an image-only one, and "(no output)" otherwise', () => {
    const audio = renderWithApp(<ToolResultView result={{ name: 'loud_speaking', output: '🔊AUDIO:QUJD:1200:abc123🔊' }} messageId="m" />)
    expect(audio.container.querySelector('[data-slot="tool-audio"]')).not.toBeNull()
    expect(audio.container.querySelector('[data-slot="tool-output"]')).toBeNull()
    audio.unmount()
    const image = renderWithApp(<ToolResultView result={{ name: 'read_image', output: '📷IMAGE:data:image/png;base64,AAAA' }} />)
    expect(image.container.querySelector('img')).not.toBeNull()
    expect(image.container.querySelector('[data-slot="tool-output"]')).toBeNull()
    image.unmount()
    renderWithApp(<ToolResultView result={{ name: 'grep', output: '' }} />)
    expect(screen.getByText('(no output)')).toBeInTheDocument()
  })

  it("words a failed call's own prefix in the interface's language and leaves the tool's own text as it came", () => {
    const cases = [
      { output: 'Error: Introuvable : README.md', shown: 'Erreur : Introuvable : README.md' },
      { output: 'Error: tool call failed', shown: "Erreur : l'appel de l'outil a échoué" },
      { output: 'grep: timed out', shown: 'grep: timed out' },
      { output: 'Il y a une erreur : rien', shown: 'Il y a une erreur : rien' },
    ]
    for (const c of cases) {
      const { container, unmount } = renderWithApp(<ToolResultView result={{ name: 'grep', output: c.output }} />, { locale: 'fr' })
      const view = container.querySelector('[data-slot="tool-output"]')!
      expect(view.textContent).toBe(c.shown)
      unmount()
    }
    renderWithApp(<BatchResultCard result={{ name: 'batch', output: '[1] read_file: a\n[2] read_file: Error: x' }} />, { locale: 'fr' })
    fireEvent.click(screen.getByText('Lire le fichier'))
    expect(screen.getByText('Erreur : x')).toBeInTheDocument()
  })

  it('marks errors, progress and approvals on the row', () => {
    const approve = vi.fn(() => true)
    const { rerender, container } = renderWithApp(<ToolCallRow tool={{ name: 'grep', args: {} }} isPending isProgress />)
    expect(container.querySelector('[data-slot="spinner"]')).not.toBeNull()
    expect(screen.getByRole('button')).not.toHaveAttribute('aria-expanded')
    rerender(<ToolCallRow tool={{ name: 'grep', args: {} }} result={{ name: 'grep', output: 'Error: nope' }} />)
    expect(container.querySelector('[data-status="error"]')).not.toBeNull()
    expect(container.querySelector('[data-slot="tool-duration"]')).not.toBeNull()
    const fresh = renderWithApp(<ToolCallRow tool={{ name: 'grep', args: {} }} result={{ name: 'grep', output: 'no error here' }} />)
    expect(fresh.container.querySelector('[data-status="done"]')).not.toBeNull()
    expect(fresh.container.querySelector('[data-slot="tool-duration"]')).toBeNull()
    expect(fresh.container.querySelector('.check-pop')).toBeNull()
    fresh.unmount()
    rerender(<ToolCallRow tool={{ name: 'execute_terminal', args: { command: 'ls' }, pendingApprovalId: 'ap1' }} isPending onApprove={approve} onReject={() => true} />)
    expect(screen.getByText('approval')).toBeInTheDocument()
    expect(container.querySelector('[data-slot="spinner"]')).toBeNull()
    fireEvent.click(screen.getByText('Approve'))
    fireEvent.click(screen.getByText('Approving...'))
    expect(approve).toHaveBeenCalledTimes(1)
    expect(screen.getByText('Approving...').closest('button')).toBeDisabled()
    expect(screen.getByText('Reject').closest('button')).toBeDisabled()
  })

  it('keeps the approval buttons usable when the answer could not be sent', () => {
    const approve = vi.fn().mockReturnValueOnce(false).mockReturnValue(true)
    renderWithApp(<ToolCallRow tool={{ name: 'execute_terminal', args: { command: 'ls' }, pendingApprovalId: 'ap1' }} isPending onApprove={approve} onReject={() => true} />)
    fireEvent.click(screen.getByText('Approve'))
    expect(screen.getByText('Approve').closest('button')).toBeEnabled()
    fireEvent.click(screen.getByText('Approve'))
    expect(approve).toHaveBeenCalledTimes(2)
    expect(screen.getByText('Approving...').closest('button')).toBeDisabled()
  })

  it('titles batches and counts failures', () => {
    renderWithApp(<BatchResultCard result={{ name: 'batch', output: '[1] read_file: a\n[2] read_file: Error: x\n[3] read_file: Error: y\n[4] read_file: Error: z' }} />)
    expect(screen.getByText('Read File')).toBeInTheDocument()
    expect(screen.getByText('3 failed')).toBeInTheDocument()
  })

  it('names tools, batches and summaries in French', () => {
    renderWithApp(
      <>
        <ToolCallRow tool={{ name: 'batch', args: { calls: [{}, {}] } }} />
        <BatchResultCard result={{ name: 'batch', output: '[1] read_file: a\n[2] grep: Error: x' }} />
      </>,
      { locale: 'fr' },
    )
    expect(screen.getAllByText('Lot')).toHaveLength(2)
    expect(screen.getByText('2 appels')).toBeInTheDocument()
    expect(screen.getByText('1 en échec')).toBeInTheDocument()
  })

  it('shows a document card without Open outside the shell, and the fallback for an unreadable skill list', () => {
    renderWithApp(<DocumentResultCard result={{ name: 'create_document', output: 'Created **Report.pdf**\nPath: /home/ann/Report.pdf' }} />)
    expect(screen.getByText('Report.pdf')).toBeInTheDocument()
    expect(screen.queryByText('Open')).toBeNull()
    renderWithApp(<SkillsFoundCard result={{ name: 'search_skills', output: 'nothing useful' }} fallback={<span>fallback view</span>} />)
    expect(screen.getByText('fallback view')).toBeInTheDocument()
  })

  it("loads a learned skill's icon only from the backend: an address elsewhere is named, never fetched", () => {
    renderWithApp(
      <>
        <SkillLearnedCard data={{ title: 'Remote', icon: 'https://tracker.example/p.png?d=secret' }} />
        <SkillLearnedCard data={{ title: 'Site', favicon_url: 'https://e.example/f.ico' }} />
        <SkillLearnedCard data={{ title: 'Own', icon: `${BACKEND}/cloud/x.png` }} />
      </>,
    )
    expect([...document.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual([`${BACKEND}/cloud/x.png`])
    expect(screen.getAllByTestId('skill-icon-remote').map((e) => e.getAttribute('title'))).toEqual(['https://tracker.example/p.png?d=secret', 'https://e.example/f.ico'])
  })
})

describe('questions form', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('submits a lone single choice once, 300 ms after the click', () => {
    const submit = vi.fn()
    renderWithApp(<UserInputForm questions={[normalizeQuestion({ question: 'Color?', options: ['red', 'blue'] }, 0)]} onSubmit={submit} />)
    expect(screen.queryByText('Submit')).toBeNull()
    fireEvent.click(screen.getByText('red'))
    act(() => vi.advanceTimersByTime(100))
    fireEvent.click(screen.getByText('blue'))
    act(() => vi.advanceTimersByTime(400))
    expect(submit).toHaveBeenCalledTimes(1)
    expect(submit).toHaveBeenCalledWith("User's answers:\n- Color?: blue")
  })

  it('walks three questions to the review step and submits with Enter', () => {
    const submit = vi.fn()
    const qs = [{ question: 'A', options: ['x'] }, { question: 'B', type: 'text_input' }, { question: 'C', options: ['y', 'z'] }].map(normalizeQuestion)
    const { container } = renderWithApp(<UserInputForm questions={qs} onSubmit={submit} />)
    expect(container.querySelectorAll('[data-slot="step-dot"]')).toHaveLength(4)
    expect(screen.getByText('1 / 4')).toBeInTheDocument()
    fireEvent.click(screen.getByText('Next'))
    fireEvent.change(screen.getByPlaceholderText('Type your answer...'), { target: { value: 'hello' } })
    fireEvent.click(screen.getByText('Next'))
    fireEvent.click(screen.getByText('z'))
    act(() => vi.advanceTimersByTime(260))
    expect(screen.getByText('Review your answers')).toBeInTheDocument()
    fireEvent.keyDown(screen.getByText('Review your answers'), { key: 'Enter' })
    expect(submit).toHaveBeenCalledWith("User's answers:\n- A: (no answer)\n- B: hello\n- C: z")
  })

  it('an answer that could not be delivered is said so and can be sent again', () => {
    const submit = vi.fn().mockReturnValueOnce(false).mockReturnValueOnce(true)
    const { container } = renderWithApp(<UserInputForm questions={[normalizeQuestion({ question: 'Name?', type: 'text_input' }, 0)]} onSubmit={submit} />)
    fireEvent.change(screen.getByPlaceholderText('Type your answer...'), { target: { value: 'Ada' } })
    fireEvent.click(screen.getByText('Submit'))
    expect(screen.getByRole('alert')).toHaveTextContent('not sent')
    expect(container.querySelector('[data-slot="answered-questions"]')).toBeNull()
    fireEvent.click(screen.getByText('Submit'))
    expect(submit).toHaveBeenCalledTimes(2)
    expect(screen.queryByRole('alert')).toBeNull()
    expect(container.querySelector('[data-slot="answered-questions"]')).toHaveTextContent('Ada')
  })
})

describe('message view', () => {
  it('replaces only a message that fails to render, and logs why', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const broken = { id: 'bad', role: 'assistant', parts: [{ type: 'text', text: { not: 'a text' } }] } as unknown as ChatMessage
    const { container } = renderWithApp(
      <>
        <MessageView message={{ id: 'a', role: 'user', parts: [{ type: 'text', text: 'before' }] }} />
        <MessageView message={broken} />
        <MessageView message={{ id: 'b', role: 'assistant', parts: [{ type: 'text', text: 'after' }] }} />
      </>,
    )
    expect(screen.getByText('before')).toBeInTheDocument()
    expect(screen.getByText('after')).toBeInTheDocument()
    expect(container.querySelectorAll('[data-slot="message-render-failed"]')).toHaveLength(1)
    expect(screen.getByRole('alert')).toHaveTextContent('This message could not be displayed.')
    expect(error).toHaveBeenCalledWith('[MessageErrorBoundary] Message render error:', expect.anything(), expect.anything())
    error.mockRestore()
  })

  const tool = (name: string, state: string, output: unknown, input: unknown = {}): MessagePart =>
    ({ type: `tool-${name}`, toolCallId: `c_${name}_${Math.random()}`, state, input, output }) as MessagePart
  const msg = (role: 'user' | 'assistant', ...parts: MessagePart[]): ChatMessage => ({ id: 'm1', role, parts })

  it.each([
    ['a canvas marker', `Here it is.\n🎨CANVAS:${JSON.stringify({ is_open: true, type: 'html', title: 'Busy page', content: '<script>for(;;){}</script>' })}🎨`, 'Open canvas', 'Busy page'],
    ['a canvas data part', { type: 'data-canvas', data: { is_open: true, type: 'slides', title: 'Deck', slides: [] } }, 'Open slides', 'Deck'],
  ])('%s opens nothing by itself: the message offers it, and only a click opens it', (_, part, label, title) => {
    const open = vi.fn()
    const parts: MessagePart[] = typeof part === 'string' ? [{ type: 'text', text: part }] : [{ type: 'text', text: 'Drawn.' }, part as MessagePart]
    renderWithApp(<MessageView message={msg('assistant', ...parts)} onOpenCanvas={open} />)
    expect(open).not.toHaveBeenCalled()
    const button = screen.getByRole('button', { name: new RegExp(label) })
    expect(button).toHaveTextContent(title)
    fireEvent.click(button)
    expect(open).toHaveBeenCalledWith(expect.objectContaining({ title }))
  })

  it('a closed canvas marker offers nothing', () => {
    renderWithApp(<MessageView message={msg('assistant', { type: 'text', text: 'Done.\n🎨CANVAS:closed🎨' })} onOpenCanvas={vi.fn()} />)
    expect(screen.queryByRole('button', { name: /Open canvas/ })).toBeNull()
  })

  it('folds like calls into a labelled group and keeps a running call apart', () => {
    const { container } = renderWithApp(
      <MessageView message={msg('assistant', tool('read_file', 'output-available', 'a'), tool('read_file', 'output-available', 'b'), tool('read_file', 'output-available', 'c'), tool('read_file', 'input-available', undefined))} isLastAssistant />,
    )
    expect(screen.getByText('3× Read File')).toBeInTheDocument()
    expect(container.querySelectorAll('.tool-row')).toHaveLength(2)
    expect(container.querySelectorAll('[data-slot="connector"]')).toHaveLength(1)
    // a tool outside the table: its name with blanks
    renderWithApp(<MessageView message={msg('assistant', tool('mcp_fetch_page', 'output-available', 'a'), tool('mcp_fetch_page', 'output-available', 'b'))} />)
    expect(screen.getByText('2× mcp fetch page')).toBeInTheDocument()
  })

  it('shows approval buttons only on the call whose command matches', () => {
    const approve = vi.fn(() => true)
    renderWithApp(
      <MessageView
        message={msg('assistant', tool('execute_terminal', 'input-available', undefined, { command: 'ls' }), tool('execute_terminal', 'input-available', undefined, { command: 'rm -rf /' }))}
        pendingApprovals={[{ approval_id: 'ap_rm', command: 'rm -rf /' }]}
        onApproveTerminal={approve}
        onRejectTerminal={() => true}
      />,
    )
    expect(screen.getAllByText('Approve')).toHaveLength(1)
    expect(screen.getByText('rm -rf /', { selector: '[data-slot="tool-args"]' })).toBeInTheDocument()
    fireEvent.click(screen.getByText('Approve'))
    expect(approve).toHaveBeenCalledWith('ap_rm')
  })

  it('leaves the approval state once the approved or rejected call has its result', () => {
    const approve = vi.fn(() => true)
    const waiting = { ...tool('execute_terminal', 'input-available', undefined, { command: 'ls', pendingApprovalId: 'ap_ls' }), toolCallId: 'call_ls' } as MessagePart
    const view = (part: MessagePart, pending = [{ approval_id: 'ap_ls', command: 'ls' }]) => (
      <MessageView message={msg('assistant', part)} pendingApprovals={pending} onApproveTerminal={approve} onRejectTerminal={() => true} />
    )
    const { container, rerender } = renderWithApp(view(waiting))
    fireEvent.click(screen.getByText('Approve'))
    expect(approve).toHaveBeenCalledWith('ap_ls')
    expect(screen.getByText('Approving...')).toBeDisabled()
    const row = () => container.querySelector('[data-slot="tool-call-row"]')!
    rerender(view({ ...waiting, state: 'output-available', output: { result: 'a.ts' } } as MessagePart, []))
    expect(row()).toHaveAttribute('data-state', 'done')
    expect(screen.queryByText('Approving...')).toBeNull()
    expect(screen.queryByText('approval')).toBeNull()
    rerender(view({ ...waiting, state: 'output-error', errorText: 'Rejected by the user' } as MessagePart, []))
    expect(row()).toHaveAttribute('data-state', 'error')
    expect(screen.queryByRole('button', { name: /Approv|Reject/ })).toBeNull()
  })

  it('calls the latest handler the caller gave, and offers nothing the caller gave no handler for', () => {
    const first = vi.fn()
    const second = vi.fn()
    const message = msg('assistant', { type: 'data-interactive', data: { question: 'Go?', choices: ['Yes', 'No'] } } as MessagePart)
    const view = (onChoiceClick?: (c: string) => void) => <MessageView message={message} onChoiceClick={onChoiceClick} />
    const { rerender } = renderWithApp(view(first))
    rerender(view(second))
    fireEvent.click(screen.getByText('Yes'))
    expect(first).not.toHaveBeenCalled()
    expect(second).toHaveBeenCalledWith('Yes')
    const revertable = { ...msg('assistant', { type: 'text', text: 'Done' }), metadata: { snapshot_hash: 'abc' } }
    const { unmount } = renderWithApp(<MessageView message={revertable} />)
    expect(screen.queryByLabelText(/Revert/)).toBeNull()
    unmount()
    renderWithApp(<MessageView message={revertable} onRevert={() => undefined} />)
    expect(screen.getByLabelText(/Revert/)).toBeInTheDocument()
  })

  it.each([
    ['no data', undefined, []],
    ['a question that is not text', { question: { text: 'Go?' }, choices: ['Yes'] }, ['Yes']],
    ['choices that are not a list', { question: 'Go?', choices: 'Yes' }, []],
    ['choices that are not all text', { question: 'Go?', choices: ['Yes', { label: 'No' }, null, 3] }, ['Yes']],
  ])('a choice question from the stream with %s shows what it can instead of failing', (_, data, shown) => {
    const choose = vi.fn()
    const { container } = renderWithApp(<MessageView message={msg('assistant', { type: 'data-interactive', data } as MessagePart)} onChoiceClick={choose} />)
    const buttons = [...container.querySelectorAll('[data-slot="choice-question"] button')]
    expect(buttons.map((b) => b.textContent)).toEqual(shown)
    if (buttons[0]) fireEvent.click(buttons[0])
    expect(choose.mock.calls).toEqual(shown.slice(0, 1).map((c) => [c]))
  })

  it('asks through the form or waits, and sends the answer with the call id', () => {
    const ask = { ...tool('ask_user_input', 'input-available', undefined, { questions: [{ question: 'Name?', type: 'text_input' }] }), toolCallId: 'call_9' } as MessagePart
    const { unmount } = renderWithApp(<MessageView message={msg('assistant', ask)} />)
    expect(screen.getByText('Waiting for your input')).toBeInTheDocument()
    unmount()
    const submit = vi.fn()
    renderWithApp(<MessageView message={msg('assistant', ask)} onSubmitUserInput={submit} />)
    fireEvent.change(screen.getByPlaceholderText('Type your answer...'), { target: { value: 'Ann' } })
    fireEvent.click(screen.getByText('Submit'))
    expect(submit).toHaveBeenCalledWith('call_9', "User's answers:\n- Name?: Ann")
  })

  it('shows the reasoning block and no answer for a text that is only reasoning, and no bar while streaming or after a tool', () => {
    const { container, rerender } = renderWithApp(<MessageView message={msg('assistant', { type: 'text', text: '<think>pondering</think>' })} />)
    expect(screen.getByText('Reasoning')).toBeInTheDocument()
    expect(container.querySelector('[data-slot="answer-text"]')).toBeNull()
    rerender(<MessageView message={msg('assistant', { type: 'text', text: 'Hello' })} isLastAssistant isLoading />)
    expect(container.querySelector('[data-streaming]')).not.toBeNull()
    expect(container.querySelector('[data-slot="message-actions"]')).toBeNull()
    rerender(<MessageView message={msg('assistant', { type: 'text', text: 'Hello' }, tool('grep', 'output-available', 'x'))} />)
    expect(container.querySelector('[data-slot="message-actions"]')).toBeNull()
  })

  it('shows a reasoning part as thinking: live while it is the streaming message\'s last part, folded once the answer follows', () => {
    const reasoning = { type: 'reasoning', text: 'weighing the options' }
    const { container, rerender } = renderWithApp(<MessageView message={msg('assistant', reasoning)} isLastAssistant isLoading />)
    expect(screen.getByText('Thinking…')).toBeInTheDocument()
    expect(screen.getByText('weighing the options')).toBeInTheDocument()
    rerender(<MessageView message={msg('assistant', reasoning, { type: 'text', text: 'The answer' })} />)
    expect(container.querySelector('[data-slot="reasoning-block"]')).not.toBeNull()
    expect(screen.queryByText('Thinking…')).toBeNull()
    expect(screen.getByText('The answer')).toBeInTheDocument()
    rerender(<MessageView message={msg('assistant', { type: 'reasoning', text: '  ' })} />)
    expect(container.querySelector('[data-slot="message"]')).toBeNull()
  })

  it.each([
    ['q3.pdf', '#e40F02'],
    ['letter.docx', '#2B579A'],
    ['budget.xlsx', '#217346'],
    ['deck.pptx', '#ff7900'],
    ['notes.txt', '#059669'],
    ['Makefile', '#757575'],
  ])('a sent file %s shows its tile in its colour', (name, colour) => {
    const message: ChatMessage = { ...msg('user', { type: 'text', text: 'see' }), metadata: { files: [{ file_id: name, filename: name }] } }
    const { container } = renderWithApp(<MessageView message={message} />)
    expect(container.querySelector('[data-slot="file-tile"] svg')).toHaveAttribute('data-color', colour)
  })

  it('the edit box sends only a text that is not blank', () => {
    const onEdit = vi.fn()
    renderWithApp(<MessageView message={msg('user', { type: 'text', text: 'first try' })} onEdit={onEdit} />)
    fireEvent.click(screen.getByRole('button', { name: 'Edit message' }))
    const send = screen.getByRole('button', { name: 'Send' })
    expect(send).toBeEnabled()
    fireEvent.change(screen.getByRole('textbox'), { target: { value: '   ' } })
    expect(send).toBeDisabled()
    fireEvent.change(screen.getByRole('textbox'), { target: { value: ' second try ' } })
    fireEvent.click(send)
    expect(onEdit).toHaveBeenCalledWith('m1', 'second try')
  })

  it('shows folder tiles for a user text that ends with a folder block', () => {
    const { container } = renderWithApp(<MessageView message={msg('user', { type: 'text', text: 'Look here\n\n[Folder: /home/ann/projects/site]' })} />)
    expect(within(container.querySelector('[data-slot="folder-tile"]')!).getByText('site')).toBeInTheDocument()
    expect(container.querySelector('[data-slot="user-bubble"]')).toHaveTextContent(/^Look here$/)
  })
})
