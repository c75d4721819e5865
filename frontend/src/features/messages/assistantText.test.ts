import { setBackendConnectionForTests, resetBackendClientForTests } from '@/lib/api'
import {
  awaitingApprovalId,
  fileNameFromUrl,
  isToolPart,
  assistantTextCached,
  parseChoices,
  parseAssistantText,
  previewUrls,
  resolvePreviewUrl,
  toolPartInfo,
} from './assistantText'
import { makeTextMessage, type MessagePart } from './messages'

const call = (name: string, body: string) => `🔧 **${name}**\n\`\`\`json\n${body}\n\`\`\`\n`
const result = (name: string, body: string) => `📋 **${name}**\n\`\`\`\n${body}\n\`\`\`\n`
const approval = (id: string) => `⏳ **Awaiting approval** (ID: \`${id}\`)`

describe('parseAssistantText', () => {
  it.each([
    ['a question with choices', 'Pick one\n::choices::\n- Red\n- Blue\n::end::', [{ type: 'interactive', question: { question: 'Pick one', choices: ['Red', 'Blue'] } }]],
    ['a choices block without dashes is text', 'Pick\n::choices::\nRed\n::end::', [{ type: 'text', content: 'Pick\n::choices::\nRed\n::end::' }]],
    [
      'two calls of one tool group',
      call('grep', '{"q":1}') + result('grep', 'one') + call('grep', '{"q":2}') + result('grep', 'two'),
      [{ type: 'tool-group', toolName: 'grep', items: [
        { tool: { name: 'grep', args: { q: 1 } }, result: { name: 'grep', output: 'one' } },
        { tool: { name: 'grep', args: { q: 2 } }, result: { name: 'grep', output: 'two' } },
      ] }],
    ],
    [
      'calls of different tools stay apart',
      'Looking.\n' + call('grep', '{}') + result('grep', 'x') + call('read_file', 'not json') + result('read_file', 'y'),
      [
        { type: 'text', content: 'Looking.' },
        { type: 'tool', tool: { name: 'grep', args: {} } },
        { type: 'result', result: { name: 'grep', output: 'x' } },
        { type: 'tool', tool: { name: 'read_file', args: {} } },
        { type: 'result', result: { name: 'read_file', output: 'y' } },
      ],
    ],
    [
      'a call waiting for approval goes alone and its notice is hidden',
      call('bash', '{"c":"ls"}') + call('bash', '{"c":"rm"}') + approval('ab-12'),
      [
        { type: 'tool', tool: { name: 'bash', args: { c: 'ls' }, pendingApprovalId: 'ab-12' } },
        { type: 'tool', tool: { name: 'bash', args: { c: 'rm' }, pendingApprovalId: 'ab-12' } },
      ],
    ],
    ['a running tool gets a progress segment', '⏳ grep...\n' + call('grep', '{}') + '⏳ grep...\n', [
      { type: 'tool', tool: { name: 'grep', args: {} } },
      { type: 'tool-progress', toolName: 'grep' },
    ]],
    ['thinking never shows as progress', '⏳ thinking...\n⏳ thinking...\nHi', [{ type: 'text', content: 'Hi' }]],
    ['only an audio marker', '🔊AUDIO:QUJD:1200🔊', [{ type: 'audio', audio: { base64: 'QUJD', duration: 1200 } }]],
    ['text before an audio marker', 'Said it. 🔊AUDIO:QUJD:1200🔊', [{ type: 'text', content: 'Said it.' }, { type: 'audio', audio: { base64: 'QUJD', duration: 1200 } }]],
    [
      'hidden markers, status lines and a learned skill',
      'Done 🔗PROJECT:p1🔗\n✓ [1] read_file a.txt\n🎨CANVAS:{}🎨📦COMPACT:x📦🧠LEARNED:{"skill_id":"s"}🧠🧠LEARNED:{bad}🧠',
      [{ type: 'text', content: 'Done' }, { type: 'skill-learned', data: { skill_id: 's' } }],
    ],
    ['an indented status line, and the indentation of a deep list kept', 'Steps\n    ✓ [2] grep x\n- a\n' + ' '.repeat(4000) + '- b', [
      { type: 'text', content: 'Steps- a\n' + ' '.repeat(4000) + '- b' },
    ]],
    [
      'a result with a preview and escaped fences',
      result('render', 'made \\`\\`\\`x\\`\\`\\` 🌐PREVIEW:/p/1.html🌐 '),
      [{ type: 'result', result: { name: 'render', output: 'made ```x```', previewUrl: '/p/1.html' } }],
    ],
  ])('%s', (_name, text, expected) => {
    expect(parseAssistantText(text)).toEqual(expected)
  })

  it('keeps the last 500 distinct texts, dropping the first stored', () => {
    const first = 'cache probe 0'
    parseAssistantText(first)
    for (let i = 1; i < 500; i++) parseAssistantText(`cache probe ${i}`)
    parseAssistantText(first) // reading does not refresh
    expect(assistantTextCached(first)).toBe(true)
    parseAssistantText('cache probe 500')
    expect(assistantTextCached(first)).toBe(false)
    expect(assistantTextCached('cache probe 1')).toBe(true)
  })
})

describe('marker readers', () => {
  afterEach(() => resetBackendClientForTests())

  it('reads choices and approvals', () => {
    expect(parseChoices('Q?\n::choices::\n - A \n-\n::end:: after')).toEqual({ question: 'Q?', choices: ['A'] })
    expect(parseChoices('no block')).toBeUndefined()
    expect(awaitingApprovalId(`x ${approval('0f-a1')} ${approval('bb')}`)).toBe('0f-a1')
  })

  it('resolves preview addresses against the backend', () => {
    setBackendConnectionForTests({ backendUrl: 'http://127.0.0.1:9' })
    expect(resolvePreviewUrl(' /files/a.html ')).toBe('http://127.0.0.1:9/files/a.html')
    expect(resolvePreviewUrl('http://elsewhere:1/api/documents/preview/x.pdf?p=2')).toBe('http://127.0.0.1:9/api/documents/preview/x.pdf?p=2')
    expect(resolvePreviewUrl('https://example.org/site/x')).toBe('https://example.org/site/x')
    expect(resolvePreviewUrl('not an address')).toBe('not an address')
    expect(previewUrls('a 🌐PREVIEW:/one two🌐 b 🌐PREVIEW:https://x.test/2🌐')).toEqual(['http://127.0.0.1:9/one two', 'https://x.test/2'])
  })

  it.each([
    ['https://x.test/a/My%20File.pdf', 'My File.pdf'],
    ['docs/report.md', 'report.md'],
    ['https://x.test/', 'https://x.test/'],
    ['https://x.test/%E0%A4%A', 'https://x.test/%E0%A4%A'],
  ])('fileNameFromUrl(%s)', (url, name) => expect(fileNameFromUrl(url)).toBe(name))

  it('tells tool parts and reads their names', () => {
    const parts: MessagePart[] = [
      { type: 'dynamic-tool', toolName: 'grep', toolCallId: '1', state: 'input-available' },
      { type: 'tool-read_file', toolCallId: '2', state: 'output-available' },
      { type: 'tool-x' },
      { type: 'text', text: '' },
    ]
    expect(parts.map(isToolPart)).toEqual([true, true, false, false])
    expect(toolPartInfo(parts[1] as never).toolName).toBe('read_file')
    expect(toolPartInfo({ type: 'dynamic-tool', toolName: { name: 'n' } as never, toolCallId: '3', state: 'input-available' }).toolName).toBe('n')
  })
})

describe('makeTextMessage', () => {
  it('makes an identifier and omits empty metadata', () => {
    const m = makeTextMessage('user', 'hi', {})
    expect(m.id).toMatch(/^msg_\d+_[0-9a-z]{1,5}$/)
    expect(m).not.toHaveProperty('metadata')
    expect(makeTextMessage('user', 'hi', { source: 'voice' }).metadata).toEqual({ source: 'voice' })
  })
})
