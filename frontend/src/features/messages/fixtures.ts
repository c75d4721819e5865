// Sample messages holding every tool state and result form, for the development gallery and the
// render benchmarks.
import type { ChatMessage, MessagePart } from './messages'
import type { TerminalApproval } from './shownParts'

let n = 0
const call = (name: string, state: string, input: unknown = {}, output?: unknown, extra: object = {}): MessagePart =>
  ({ type: `tool-${name}`, toolCallId: `fx_${name}_${n++}`, state, input, output, ...extra }) as MessagePart
const done = (name: string, input: unknown, output: unknown) => call(name, 'output-available', input, output)
const text = (t: string): MessagePart => ({ type: 'text', text: t })
const agent = (id: string, ...parts: MessagePart[]): ChatMessage => ({ id, role: 'assistant', parts })

// A 1×1 PNG and a short silent MP3 frame.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='
const MP3 = '//uQxAAAAAAAAAAAAAAAAAAAAAAASW5mbwAAAA8AAAACAAABIADAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwP////////////////////////////////////////////8AAAA5TEFNRTMuOTlyAc0AAAAAAAAAABSAJAJAQgAAgAAAASDs90hvAAAAAAAAAAAAAAAAAAAA'

export const galleryApprovals: TerminalApproval[] = [{ approval_id: 'ap_rm', command: 'rm -rf ./build' }]

const skills = JSON.stringify([
  { skill_id: 'sk1', title: 'Fix flaky port binding', category: 'debugging', tags: ['network', { name: 'tests' }], icon: '🔌', problem: 'Tests collide on one port.', solution: 'bind(0) and read the port back' },
  { skill_id: 'sk2', title: 'Ship with one config', category: 'deployment', tags: ['config'], icon: 'https://example.invalid/x.png', problem: 'Two configs drift.', solution: 'Generate one from the other.' },
])

export const galleryMessages: ChatMessage[] = [
  { id: 'g_user', role: 'user', parts: [text('Please tidy ~/projects/site and summarise the results.\n\n[Folder: /home/ann/projects/site]')], metadata: { files: [{ filename: 'quarterly-report-final.pdf' }] } },
  agent(
    'g_reason',
    text('<think>The user wants a tidy-up. First list the folder, then read the key files.</think>Here is the plan:\n\n1. **List** the folder\n2. Read `/home/ann/projects/site/package.json`\n\n```ts\nconst answer: number = 42\n```\n\n| file | size |\n|---|---|\n| a.ts | 1 KB |'),
  ),
  agent(
    'g_states',
    call('read_file', 'input-streaming'),
    call('grep', 'input-available', { pattern: 'TODO', include_pattern: '*.ts' }),
    done('read_file', { path: '/home/ann/projects/site/a.ts' }, { result: 'export const a = 1\nexport const b = 2\nexport const c = 3\nexport const d = 4' }),
    done('read_file', { path: '/home/ann/projects/site/b.ts' }, { result: 'export const b = 2' }),
    done('read_file', { path: '/home/ann/projects/site/c.ts' }, { result: 'export const c = 3' }),
    call('web_fetch', 'output-error', { url: 'https://example.invalid' }, undefined, { errorText: 'boom' }),
    done('execute_terminal', { command: 'ls -la' }, { result: 'total 8\ndrwxr-xr-x 2 ann ann 4096 .\ndrwxr-xr-x 9 ann ann 4096 ..\n-rw-r--r-- 1 ann ann  120 a.ts' }),
    done('mcp_fetch_page', { url: 'https://example.invalid', depth: 2, follow: false, headers: { a: 1 } }, { result: '{"status": 200, "title": "Example"}' }),
    call('execute_terminal', 'input-available', { command: 'rm -rf ./build' }),
  ),
  agent('g_batch', done('batch', { calls: [{}, {}, {}] }, { result: '[1] read_file: first file body\n[2] read_file: Error: not found\n[3] read_file: third body' })),
  agent('g_skills', done('search_skills', { query: 'port' }, { result: `🔎SKILLS:${skills}🔎` })),
  agent(
    'g_docs',
    done('create_document', { title: 'Quarterly report', format: 'pdf' }, { result: 'Created **Quarterly report.pdf**\nPath: `/home/ann/Documents/Quarterly report.pdf`', previewUrl: '/api/documents/preview/gallery-report.html' }),
    done('create_spreadsheet', { title: 'Budget' }, { result: 'Saved to /home/ann/Documents/budget.xlsx' }),
  ),
  agent('g_media', done('generate_speech', { text: 'Hello' }, { result: `Spoken.🔊AUDIO:${MP3}:1200🔊` }), done('read_image', { path: '/home/ann/pic.png' }, { result: `📷IMAGE:data:image/png;base64,${PNG}` })),
  agent('g_form', call('ask_user_input', 'input-available', { questions: [{ question: 'Which colour?', options: ['Red', 'Blue'] }, { question: 'Anything else?', type: 'text_input' }] })),
  agent('g_answered', done('ask_user_input', { questions: [{ question: 'Which colour?', options: ['Red', 'Blue'] }] }, { result: "User's answers:\n- Which colour?: Blue" })),
  agent('g_choice', { type: 'data-interactive', data: { question: 'Shall I **continue**?', choices: ['Yes', 'No'] } } as MessagePart),
  agent('g_skill', { type: 'data-skill-learned', data: { title: 'Fix flaky port binding', category: 'debugging', tags: ['network', 'tests'], icon: '🔌' } } as MessagePart),
  agent('g_voice', { type: 'data-audio', data: { base64: MP3, duration: 1200 } } as MessagePart),
]

const CODE = `{
  "name": "site",
  "version": "1.0.0",
  "scripts": { "build": "vite build", "test": "vitest run" },
  "dependencies": { "react": "^19.3.0", "react-dom": "^19.3.0" },
  "enabled": true,
  "count": 42,
  "tags": ["web", "app", null]
}`

/** `count` code outputs (SQL and JSON by turns), as a long code answer's blocks. */
export function codeBlocks(count: number): { lang: string; code: string }[] {
  return Array.from({ length: count }, (_, i) =>
    i % 2 ? { lang: 'neon_run_sql', code: `SELECT id, name FROM users WHERE id = ${i} ORDER BY name;\n-- block ${i}\nUPDATE t SET x = 1;\nDELETE FROM t WHERE y IS NULL;` } : { lang: 'json', code: CODE },
  )
}
