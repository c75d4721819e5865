import { describe, expect, it } from 'vitest'
import type { ChatMessage, MessagePart, ToolState } from '@/features/messages'
import { classifyChatType, codeWorkspace, detectWorkingDirectory } from './chatType'
import { hoveredTurn, markWidth, outlineTrackHeight, outlineTurns, parsePlanText, planOfMessage, planState } from './plan'

const tool = (toolName: string, input: unknown, state: ToolState = 'output-available', output: unknown = 'ok'): MessagePart =>
  ({ type: 'dynamic-tool', toolName, toolCallId: `${toolName}-${Math.random()}`, state, input, output }) as MessagePart
const msg = (role: 'user' | 'assistant', parts: MessagePart[], id = `${role}-${Math.random()}`, metadata?: ChatMessage['metadata']): ChatMessage => ({ id, role, parts, metadata })
const text = (t: string): MessagePart => ({ type: 'text', text: t }) as MessagePart

describe('parsePlanText', () => {
  it.each([
    ['first form', 'Plan: Ship it\n✓ 1. [done] Build — ok\n○ 2. [pending] Deploy', { title: 'Ship it', steps: [{ status: 'done', description: 'Build', note: 'ok' }, { status: 'pending', description: 'Deploy' }] }],
    [
      'markdown form',
      '### Release\n- [x] ~~Old step~~\n- [x] Tag\n- [ ] **→ Publish**\n- [ ] Announce\n  > by mail',
      {
        title: 'Release',
        steps: [
          { status: 'skipped', description: 'Old step' },
          { status: 'done', description: 'Tag' },
          { status: 'in_progress', description: 'Publish' },
          { status: 'pending', description: 'Announce', note: 'by mail' },
        ],
      },
    ],
    ['JSON string with \\n', JSON.stringify('Plan: A\\n◉ 1. [in_progress] Go'), { title: 'A', steps: [{ status: 'in_progress', description: 'Go' }] }],
    ['no step lines', 'Plan: Nothing here', null],
    ['neither form', 'Just text', null],
  ])('%s', (_name, input, want) => expect(parsePlanText(input)).toEqual(want))
})

describe('planState', () => {
  const planMsg = (id: string, body: string, state: ToolState = 'output-available') => msg('assistant', [tool('wyk_plan', {}, state, { result: body })], id)
  it('runs while streaming, keeps the last plan read, and ends completed or stopped', () => {
    const held = { identity: null, plan: null }
    const user = msg('user', [text('go')])
    const running = planState('c', [user, planMsg('a1', 'Plan: P\n- 1. [done] A\n- 2. [pending] B')], true, held)
    expect(running.lifecycle).toBe('running')
    expect(running.identity).toBe('c:a1')
    // the tool's output is momentarily unreadable: the held plan stays
    expect(planState('c', [user, planMsg('a1', '', 'input-available')], true, held)).toMatchObject({ lifecycle: 'running', plan: running.plan })
    expect(planState('c', [user, planMsg('a1', 'Plan: P\n- 1. [done] A\n- 2. [pending] B')], false, held).lifecycle).toBe('stopped')
    expect(planState('c', [user, planMsg('a1', 'Plan: P\n- 1. [done] A\n- 2. [skipped] B')], false, held).lifecycle).toBe('completed')
    expect(planState(null, [user], false, held)).toEqual({ plan: null, lifecycle: 'idle', identity: null })
  })
})

describe('plans written in older-style texts', () => {
  const block = (mark: string, name: string, body: string) => `\n${mark} **${name}**\n\`\`\`\n${body}\n\`\`\`\n`
  const ship = 'Plan: Ship it\n✓ 1. [done] Build — ok\n○ 2. [pending] Deploy'
  const release = '### Release\n- [x] Tag\n- [ ] **→ Publish**'
  it.each([
    ['a plan result block', [text(`Starting.${block('📋', 'wyk_plan', ship)}On it.`)], 'Ship it'],
    ['calls with results, grouped: the last wins', [text(block('🔧', 'wyk_plan', '{}') + block('📋', 'wyk_plan', ship) + block('🔧', 'wyk_plan', '{}') + block('📋', 'wyk_plan', release))], 'Release'],
    ['a later text after a plan tool call', [tool('plan', {}, 'output-available', { result: ship }), text(block('📋', 'wyk_plan', release))], 'Release'],
    ['an unreadable block keeps the plan before it', [text(block('📋', 'wyk_plan', ship)), text(block('📋', 'wyk_plan', 'Plan: nothing'))], 'Ship it'],
    ['another tool\'s result', [text(block('📋', 'wyk_read_file', ship))], null],
    ['"Plan: " in prose only', [text(ship)], null],
  ])('%s', (_name, parts, title) => expect(planOfMessage(msg('assistant', parts))?.title ?? null).toBe(title))

  it('runs and ends like a tool plan', () => {
    const held = { identity: null, plan: null }
    const messages = [msg('user', [text('go')]), msg('assistant', [text(block('📋', 'wyk_plan', release))], 'a1')]
    expect(planState('c', messages, true, held)).toMatchObject({ lifecycle: 'running', plan: { title: 'Release' } })
    expect(planState('c', messages, false, held).lifecycle).toBe('stopped')
  })
})

describe('classifyChatType', () => {
  const run = (...parts: MessagePart[]) => [msg('assistant', parts)]
  it.each([
    ['one edit_file', run(tool('edit_file', {})), 0, 'code'],
    ['one grep', run(tool('grep', {})), 0, 'general'],
    ['two greps', run(tool('grep', {}), tool('wyk_grep', {})), 0, 'code'],
    ['two attached files', [msg('user', [text('x')], 'u', { files: [{ filename: 'a' }, { filename: 'b' }] })], 0, 'docs'],
    ['a context and edit_document', run(tool('edit_document', {})), 1, 'docs'],
    ['code 2 against docs 2', run(tool('edit_file', {}), tool('create_document', {})), 0, 'code'],
    ['a build command', run(tool('execute_terminal', { command: 'cd /srv/app && npm test' }), tool('grep', {})), 0, 'code'],
    ['a word inside another', run(tool('execute_terminal', { command: 'echo going' }), tool('grep', {})), 0, 'general'],
  ])('%s', (_name, messages, contexts, want) => expect(classifyChatType(undefined, messages, contexts)).toBe(want))

  it('a project makes it code', () => expect(classifyChatType({ projectId: 'p' }, [])).toBe('code'))
})

describe('codeWorkspace', () => {
  const read = [msg('assistant', [tool('read_file', { path: '/srv/app/x.ts' })])]
  it.each([
    ['a project conversation: its project', { projectId: 'site', repoPath: '/elsewhere' }, 'code', read, { project: 'site' }],
    ['a project conversation stored as documents: none', { projectId: 'site' }, 'docs', read, null],
    ['the stored repository path first', { repoPath: '/r/repo' }, 'code', read, { repo: '/r/repo' }],
    ['else the folder the tools worked in', { repoPath: null }, 'code', read, { repo: '/srv/app' }],
    ['nothing to go by', {}, 'code', [], null],
    // attached by the user: a folder, or a file's folder, the last one attached
    ['an attached folder', {}, 'code', [msg('user', [text('Look at this\n\n[Folder: /home/ann/site]')])], { repo: '/home/ann/site' }],
    [
      'a later attached file',
      {},
      'code',
      [msg('user', [text('[Folder: /home/ann/site]')]), msg('user', [text('and this')], 'u2', { files: [{ filename: 'x.ts', path: '/home/ann/lib/src/x.ts' }] })],
      { repo: '/home/ann/lib/src' },
    ],
    ['the tools before an attachment', {}, 'code', [msg('user', [text('[Folder: /home/ann/site]')]), ...read], { repo: '/srv/app' }],
    ['a chat conversation', { repoPath: '/r/repo' }, 'general', read, null],
  ] as const)('%s', (_name, conv, effective, messages, want) => expect(codeWorkspace(conv, effective, messages)).toEqual(want))
})

describe('detectWorkingDirectory', () => {
  it.each([
    ['a cd then npm', [tool('execute_terminal', { command: 'cd /srv/app && npm test' })], '/srv/app'],
    ['a later read_file wins', [tool('execute_terminal', { command: 'cd /srv/app && npm test' }), tool('read_file', { path: '/srv/lib/x.py' })], '/srv/lib'],
    ['git -C', [tool('execute_terminal', { command: 'git -C "/r/repo" status' })], '/r/repo'],
    ['a folder path', [tool('list_directory', { file_path: '/srv/data' })], '/srv/data'],
    ['a relative path', [tool('read_file', { path: 'x/y.txt' })], null],
    // pending and rejected calls never move it
    ['a pending command', [tool('execute_terminal', { command: 'cd /etc' }, 'input-available')], null],
    ['a rejected command', [tool('read_file', { path: '/srv/a.txt' }), tool('execute_terminal', { command: 'cd /root' }, 'output-error')], '/srv'],
  ])('%s', (_name, parts, want) => expect(detectWorkingDirectory([msg('assistant', parts)])).toBe(want))
})

describe('outline', () => {
  it('one entry per user turn with the answer after it', () => {
    const turns = outlineTurns([msg('user', [text('  first\n question ')]), msg('assistant', [text('answer'), text('two')]), msg('user', [text('second')])])
    expect(turns).toEqual([
      { index: 0, user: 'first question', answer: 'answer two' },
      { index: 2, user: 'second', answer: '' },
    ])
  })
  it('a long turn keeps only the start of its text for the preview', () => {
    const long = 'word\n\n   '.repeat(5000)
    const [turn] = outlineTurns([msg('user', [text(long)]), msg('assistant', [text('short'), text(long)])])
    expect(turn.user).toBe('word '.repeat(60).trimEnd())
    expect(turn.answer).toBe(`short ${'word '.repeat(58)}word`)
  })
  it('two questions in a row share the answer that follows them', () => {
    const turns = outlineTurns([msg('user', [text('a')]), msg('user', [text('b')]), msg('assistant', [text('c')])])
    expect(turns.map((t) => [t.index, t.answer])).toEqual([
      [0, 'c'],
      [1, 'c'],
    ])
  })
  it.each([
    [2, 24],
    [61, 480],
    [100, 480],
  ])('%i turns give a %i px track', (turns, px) => expect(outlineTrackHeight(turns)).toBe(px))
  it('hover and mark widths', () => {
    expect(hoveredTurn(0.5, 5)).toBe(2)
    expect(hoveredTurn(1.7, 5)).toBe(4)
    expect([0, 1, 2, 3, 4].map((i) => markWidth(i, 1))).toEqual([1, 1.5, 1, 0.625, 0.5])
    expect(markWidth(0, null)).toBe(0.5)
  })
})
