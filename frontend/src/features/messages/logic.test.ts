import { escapeHtml, renderSlideDocument, canvasDocument, stepSlide } from './canvas'
import type { ChatMessage, MessagePart } from './messages'
import { clearPreviewHistory, documentOf, dragWidth, getPreviewHistory, previewDisplayName, recordPreviewUrl, zoomIn, zoomOut } from './preview'
import { answerFromOutput, formatUserAnswers, multiWithCustom, normalizeQuestion } from './questions'
import { agentDisplayText, approvalIdFor, computeLayout, endsWithTool, reasoningOf, shortenFileName, toolResult } from './shownParts'
import { formatAudioClock, formatToolDuration, toolDisplay, toolSummary } from './toolDisplay'
import { shouldReattach } from './useAutoScroll'

type ToolState = 'input-streaming' | 'input-available' | 'output-available' | 'output-error'
const tool = (name: string, state: ToolState = 'output-available', output: unknown = 'ok', input: unknown = {}, extra: object = {}): MessagePart =>
  ({ type: `tool-${name}`, toolCallId: `c_${name}_${Math.random()}`, state, input, output: state === 'output-available' ? output : undefined, ...extra }) as MessagePart
const text = (t: string): MessagePart => ({ type: 'text', text: t })
const agent = (...parts: MessagePart[]): ChatMessage => ({ id: 'm1', role: 'assistant', parts })
const asPlain = (l: ReturnType<typeof computeLayout>) => ({ groupStart: Object.fromEntries(l.groupStart), grouped: [...l.grouped], rail: [...l.rail] })

describe('message layout', () => {
  it.each([
    ['three finished reads group; a running fourth stands alone joined by a connector', [tool('read_file'), tool('read_file'), tool('read_file'), tool('read_file', 'input-available')], { groupStart: { 0: [0, 1, 2] }, grouped: [1, 2], rail: [0] }],
    ['a marker-only text between two reads does not break the run', [tool('read_file'), text('⏳ read_file...'), tool('read_file')], { groupStart: { 0: [0, 2] }, grouped: [2], rail: [] }],
    ['a visible text breaks the run', [tool('read_file'), text('hello'), tool('read_file')], { groupStart: {}, grouped: [], rail: [] }],
    ['a batch or an image output is never grouped', [tool('batch', 'output-available', '[1] read_file: x'), tool('batch', 'output-available', '[1] read_file: y'), tool('read_image', 'output-available', '📷IMAGE:data:image/png;base64,AA'), tool('read_image', 'output-available', '📷IMAGE:data:image/png;base64,AA')], { groupStart: {}, grouped: [], rail: [0, 1, 2] }],
    ['different names are not grouped but joined', [tool('read_file'), tool('grep')], { groupStart: {}, grouped: [], rail: [0] }],
    ['plan parts are skipped', [tool('read_file'), tool('plan'), tool('read_file')], { groupStart: { 0: [0, 2] }, grouped: [2], rail: [] }],
    ['a question block separates rows', [tool('grep'), tool('ask_user_input', 'input-available'), tool('grep')], { groupStart: {}, grouped: [], rail: [] }],
  ])('%s', (_, parts, expected) => {
    expect(asPlain(computeLayout(agent(...parts)))).toEqual(expected)
  })

  it('gives user messages an empty layout', () => {
    expect(asPlain(computeLayout({ id: 'u', role: 'user', parts: [tool('read_file'), tool('read_file')] }))).toEqual({ groupStart: {}, grouped: [], rail: [] })
  })

  it('knows when a message ends with a tool', () => {
    expect(endsWithTool(agent(text('hi'), tool('grep'), text('  ')))).toBe(true)
    expect(endsWithTool(agent(tool('grep'), text('done')))).toBe(false)
  })
})

describe('tool results and approvals', () => {
  it.each([
    ['output result member', tool('grep', 'output-available', { result: 'found' }), 'found'],
    ['output as JSON', tool('grep', 'output-available', { a: 1 }), '{"a":1}'],
    ['error text prefixed', tool('grep', 'output-error', undefined, {}, { errorText: 'boom' }), 'Error: boom'],
    ['error text kept', tool('grep', 'output-error', undefined, {}, { errorText: 'Error: nope' }), 'Error: nope'],
    ['empty error', tool('grep', 'output-error'), 'Error: tool call failed'],
    ['error that is not text', tool('grep', 'output-error', undefined, {}, { errorText: { code: 'EACCES' } }), 'Error: {"code":"EACCES"}'],
    ['error that is a number', tool('grep', 'output-error', undefined, {}, { errorText: 3 }), 'Error: 3'],
  ])('%s', (_, part, output) => {
    expect(toolResult(part as never)?.output).toBe(output)
  })

  it('has no result while running and takes the preview member', () => {
    expect(toolResult(tool('grep', 'input-available') as never)).toBeUndefined()
    expect(toolResult(tool('create_document', 'output-available', { result: 'ok', previewUrl: '/api/documents/preview/a.pdf' }) as never)?.previewUrl).toBe('/api/documents/preview/a.pdf')
  })

  const pending = [
    { approval_id: 'ap_ls', command: 'ls' },
    { approval_id: 'ap_rm', command: 'rm -rf build' },
  ]
  it.each([
    ['own pendingApprovalId wins', tool('execute_terminal', 'input-available', undefined, { command: 'ls', pendingApprovalId: 'own' }), 'own'],
    ['exact command match', tool('execute_terminal', 'input-available', undefined, { command: 'rm -rf build' }), 'ap_rm'],
    ['no match: no approval (never another command’s)', tool('execute_terminal', 'input-available', undefined, { command: 'whoami' }), undefined],
    ['finished call: none', tool('execute_terminal', 'output-available', 'x', { command: 'ls' }), undefined],
    ['approved and run: its own id no longer counts', tool('execute_terminal', 'output-available', 'x', { command: 'ls', pendingApprovalId: 'own' }), undefined],
    ['rejected (failed): its own id no longer counts', tool('execute_terminal', 'output-error', undefined, { command: 'ls', pendingApprovalId: 'own' }, { errorText: 'Rejected by the user' }), undefined],
    ['other tool: none', tool('grep', 'input-available', undefined, { command: 'ls' }), undefined],
  ])('%s', (_, part, id) => {
    expect(approvalIdFor(part as never, pending)).toBe(id)
  })
})

describe('agent text', () => {
  it('reads reasoning closed and open', () => {
    expect(reasoningOf('<think> a plan </think>answer')).toEqual({ content: 'a plan', closed: true })
    expect(reasoningOf('<think>still going')).toEqual({ content: 'still going', closed: false })
    expect(reasoningOf('plain')).toBeUndefined()
  })
  it('shows no reasoning inside the answer text', () => {
    expect(agentDisplayText('<think>x</think>', false)).toBe('')
    expect(agentDisplayText('Hello <think>unfinished', true)).toBe('Hello')
  })
  it.each([
    ['quarterly-report-final.pdf', 'quar...inal.pdf'],
    ['short.pdf', 'short.pdf'],
    ['averyveryverylongname', '...averyveryverylongname'],
    ['a.verylongextension', '...verylongextension'],
  ])('shortenFileName(%s)', (name, out) => {
    expect(shortenFileName(name)).toBe(out)
  })
})

describe('tool display', () => {
  it.each([
    ['execute_terminal', { command: 'ls -la' }, 'ls -la'],
    ['create_task', { title: 'T', description: 'do it', wake_time: '9:00' }, 'T: do it @ 9:00'],
    ['loud_speaking', { text: 'x'.repeat(60) }, `${'x'.repeat(50)}...`],
    ['grep', { pattern: 'foo', include_pattern: '*.ts' }, '/foo/ (*.ts)'],
    ['glob_files', { pattern: '**/*.md' }, '**/*.md'],
    ['batch', { calls: [1, 2, 3] }, '3 calls'],
    ['batch', { path: '/p' }, '/p'],
    ['delegate_task', { instruction: 'look' }, '[research] look'],
    ['create_document', { title: 'Report', format: 'pdf' }, 'Report (pdf)'],
    ['create_document', { path: '/x' }, undefined],
    ['edit_document', { query: 'q' }, undefined],
    ['convert_document', { path: 'a.docx', target_format: 'pdf' }, 'a.docx → pdf'],
    ['merge_documents', { paths: ['a', 'b'] }, '2 documents'],
    ['wyk_read_file', { path: '/etc/hosts' }, '/etc/hosts'],
    ['web_search', { query: 'q' }, 'q'],
    ['list_tasks', {}, undefined],
  ])('toolSummary(%s, %j)', (name, args, out) => {
    expect(toolSummary(name, args)).toBe(out)
  })
  it('labels known and unknown tools', () => {
    expect(toolDisplay('read_file')).toEqual({ icon: 'File', label: 'Read File' })
    expect(toolDisplay('mcp_fetch_page')).toEqual({ icon: 'Wrench', label: 'Mcp Fetch Page' })
  })
  it.each([
    [9940, '9.9s'],
    [10400, '10s'],
    [3200, '3.2s'],
  ])('formatToolDuration(%d)', (ms, out) => expect(formatToolDuration(ms)).toBe(out))
  it.each([
    [3200, '3,2\u00a0s'],
    [10400, '10\u00a0s'],
  ])('formatToolDuration(%d) in French', (ms, out) => expect(formatToolDuration(ms, 'fr')).toBe(out))
  it.each([
    [7000, '0:07'],
    [125000, '2:05'],
  ])('formatAudioClock(%d)', (ms, out) => expect(formatAudioClock(ms)).toBe(out))
})

describe('questions', () => {
  it.each([
    [{ question: 'a', type: 'multi_select', options: [] }, 'text_input'],
    [{ question: 'a', type: 'multi_select', options: ['x'] }, 'multi_select'],
    [{ question: 'a', type: 'single_select' }, 'text_input'],
    [{ question: 'a', type: 'weird', options: ['x'] }, 'single_select'],
    [{ question: 'a' }, 'text_input'],
  ])('normalizeQuestion(%j).type', (raw, type) => {
    expect(normalizeQuestion(raw, 0).type).toBe(type)
  })
  it('numbers questions without id and formats the answers', () => {
    const qs = [{ question: 'Name' }, { question: 'Tags', type: 'multi_select', options: ['a', 'b'] }, { id: 'x', question: 'Empty' }].map(normalizeQuestion)
    expect(qs.map((q) => q.id)).toEqual(['q_0', 'q_1', 'x'])
    expect(formatUserAnswers(qs, { q_0: 'Ann', q_1: [] })).toBe("User's answers:\n- Name: Ann\n- Tags: \n- Empty: (no answer)")
  })
  it('adds a trimmed custom text after the chosen options in their order', () => {
    const q = normalizeQuestion({ question: 'Pick', type: 'multi_select', options: ['a', 'b'] }, 0)
    expect(multiWithCustom(q, ['a'], ' c ')).toEqual(['a', 'c'])
    expect(multiWithCustom(q, ['b', 'a', 'old'], '')).toEqual(['a', 'b'])
  })
  it('reads answers back from the tool output', () => {
    const q = normalizeQuestion({ question: 'Color' }, 0)
    expect(answerFromOutput(q, "User's answers:\n- Color: blue\n- Size: L")).toBe('blue')
    expect(answerFromOutput(q, 'nothing here')).toBe('(no answer)')
  })
})

describe('auto-scroll decisions', () => {
  const base = { following: false, userScrolling: true, sinceDetachMs: 1000, distance: 100, threshold: 180 }
  it.each([
    ['user scrolls back near the bottom', {}, true],
    ['within 400 ms of detaching', { sinceDetachMs: 300 }, false],
    ['still far from the bottom', { distance: 400 }, false],
    ['scroll without wheel or touch', { userScrolling: false }, false],
    ['already following', { following: true }, false],
  ])('%s', (_, over, out) => {
    expect(shouldReattach({ ...base, ...over })).toBe(out)
  })
})

describe('canvas documents', () => {
  it('escapes the slide title but renders its content', () => {
    const doc = renderSlideDocument([{ title: '<b>"T"</b>', content: '<p>hi</p>', layout: 'split' }], 0)
    expect(doc).toContain('<h1>&lt;b&gt;&quot;T&quot;&lt;/b&gt;</h1><p>hi</p>')
    expect(doc).toContain('grid-template-columns: 1fr 1fr')
  })
  it('falls back to the first slide, an empty deck and an empty canvas', () => {
    expect(renderSlideDocument([{ title: 'One', content: '' }], 5)).toContain('<h1>One</h1>')
    expect(renderSlideDocument([], 0)).toBe('<p>No slides yet.</p>')
    expect(canvasDocument({ isOpen: true, type: 'html' })).toContain('No content yet.')
    expect(canvasDocument({ isOpen: true, type: 'html' }, undefined, 'Pas encore de contenu.')).toContain('>Pas encore de contenu.</body>')
    expect(escapeHtml(`&<>"'`)).toBe('&amp;&lt;&gt;&quot;&#39;')
    expect([stepSlide(0, -1, 3), stepSlide(2, 1, 3)]).toEqual([0, 2])
  })
})

describe('preview panel state', () => {
  beforeEach(clearPreviewHistory)
  it('keeps the last eight addresses and moves a repeated one to the end', () => {
    for (let i = 1; i <= 9; i++) recordPreviewUrl(`http://localhost:3000/${i}`)
    expect(getPreviewHistory()).toHaveLength(8)
    expect(getPreviewHistory()[0]).toBe('http://localhost:3000/2')
    recordPreviewUrl('http://localhost:3000/4')
    expect(getPreviewHistory().at(-1)).toBe('http://localhost:3000/4')
  })
  it('steps zoom within its bounds', () => {
    expect([zoomOut(1), zoomOut(0.75), zoomOut(0.5)]).toEqual([0.75, 0.5, 0.5])
    expect([zoomIn(1), zoomIn(2.75), zoomIn(3)]).toEqual([1.25, 3, 3])
  })
  it('names addresses and reads document previews', () => {
    expect(previewDisplayName('http://127.0.0.1:18741/api/documents/preview/My%20Doc.pdf?root=x')).toBe('My Doc.pdf')
    expect(previewDisplayName('http://localhost:5173/')).toBe('localhost')
    expect(previewDisplayName('not a url')).toBe('not a url')
    expect(documentOf('/api/documents/preview/a%20b.docx', 'http://x')).toEqual({ filename: 'a b.docx', root: 'documents' })
    expect(documentOf('http://x/api/documents/preview/r.pdf?root=downloads', 'http://x')).toEqual({ filename: 'r.pdf', root: 'downloads' })
  })
  it('holds the dragged width between 300 px and the share of the window', () => {
    expect([dragWidth(1000, 0, 0.8), dragWidth(1000, 990, 0.8), dragWidth(1000, 500, 0.9)]).toEqual([800, 300, 500])
  })
})
