import { toChatMessages } from './conversion'

const call = (name: string, body: string) => `🔧 **${name}**\n\`\`\`json\n${body}\n\`\`\`\n`
const result = (name: string, body: string) => `📋 **${name}**\n\`\`\`\n${body}\n\`\`\`\n`

describe('toChatMessages', () => {
  it('groups an assistant tool-call turn with its answers and the closing text', () => {
    const out = toChatMessages([
      { id: 'u', role: 'user', content: 'go', timestamp: '2026-01-01T00:00:00Z' },
      { id: 'a', role: 'assistant', content: '', tool_calls: [
        { id: 'c1', function: { name: 'grep', arguments: '{"q":"x"}' } },
        { id: 'c2', function: { name: 'read', arguments: '{oops' } },
      ] },
      { role: 'tool', tool_call_id: 'c1', content: 'found' },
      { role: 'assistant', content: 'Done' },
      { role: 'tool', tool_call_id: 'stray', content: 'dropped' },
      { role: 'robot', content: 'dropped' },
    ])
    expect(out).toEqual([
      { id: 'u', role: 'user', parts: [{ type: 'text', text: 'go' }] },
      { id: 'a', role: 'assistant', parts: [
        { type: 'dynamic-tool', toolName: 'grep', toolCallId: 'c1', input: { q: 'x' }, state: 'output-available', output: { result: 'found' } },
        { type: 'dynamic-tool', toolName: 'read', toolCallId: 'c2', input: {}, state: 'input-available' },
        { type: 'text', text: 'Done' },
      ] },
    ])
  })

  it('reads markers of legacy assistant texts into parts', () => {
    const [m] = toChatMessages([
      { id: 'm', role: 'assistant', content: call('grep', '{"q":1}') + result('grep', 'hit 🌐PREVIEW:/p🌐') + result('bash', 'orphan') + 'Ok 🔊AUDIO:QUJD:900🔊' },
    ])
    expect(m.parts).toEqual([
      { type: 'dynamic-tool', toolName: 'grep', toolCallId: 'legacy_m_0', state: 'output-available', input: { q: 1 }, output: { result: 'hit', previewUrl: '/p' } },
      { type: 'dynamic-tool', toolName: 'bash', toolCallId: 'legacy_result_m_1', state: 'output-available', input: {}, output: { result: 'orphan', previewUrl: undefined } },
      { type: 'text', text: 'Ok' },
      { type: 'data-audio', data: { base64: 'QUJD', duration: 900 } },
    ])
  })

  it('marks a stored compaction summary and carries files; never leaves a message without parts', () => {
    const out = toChatMessages([
      { id: 's', role: 'system', content: '## Goal\nx\n## Accomplished\ny' },
      { id: 'u', role: 'user', content: null, files: [{ file_id: 'f', filename: 'a.txt', path: '/tmp/a.txt' }] },
      { id: 'e', role: 'user', content: '', files: [] },
    ])
    expect(out[0]).toMatchObject({ role: 'assistant', metadata: { source: 'compaction', compaction: { compacted_count: 0, kept_count: 0 } } })
    expect(out[1]).toEqual({ id: 'u', role: 'user', parts: [{ type: 'text', text: '' }], metadata: { files: [{ file_id: 'f', filename: 'a.txt', path: '/tmp/a.txt' }] } })
    expect(out[2]).toEqual({ id: 'e', role: 'user', parts: [{ type: 'text', text: '' }] })
  })

  it('cleans a chat-form list and converts its untyped elements as legacy messages with images', () => {
    const out = toChatMessages([
      { id: 'a', role: 'user', parts: [{ type: 'text', text: 'hi' }], metadata: { source: 'voice' } },
      { parts: [{ type: 'text', text: 'no role' }] },
      { id: 'b', role: 'user', content: 'look', parts: [{ image: 'data:image/jpeg;base64,AAA' }, { image: 'AAAA' }], audio_url: '/a.mp3' },
      { role: 'assistant', parts: [{ type: 'text', text: 42 }, { type: 'text' }, 'junk', { noType: 1 }, { type: 'dynamic-tool' }, { type: 'data-canvas', data: { is_open: true } }] },
      { role: 'assistant', parts: [7, { type: 'step-start' }] },
      { role: 'assistant', parts: [{ junk: true }] },
    ])
    expect(out[0]).toEqual({ id: 'a', role: 'user', parts: [{ type: 'text', text: 'hi' }], metadata: { source: 'voice' } })
    expect(out[1]).toEqual({
      id: 'b',
      role: 'user',
      parts: [{ type: 'text', text: 'look' }],
      metadata: { audio_url: '/a.mp3', images: [{ data: 'data:image/jpeg;base64,AAA', media_type: 'image/jpeg' }, { data: 'AAAA', media_type: 'image/png' }] },
    })
    expect(out[2].id).toBe('deser_2')
    expect(out[2].parts).toEqual([
      { type: 'text', text: '42' },
      { type: 'text', text: '' },
      { type: 'dynamic-tool', toolCallId: expect.stringMatching(/^sanitized_\d+_[0-9a-z]{1,5}$/), toolName: 'unknown', state: 'input-available' },
      { type: 'data-canvas', data: { is_open: true } },
    ])
    expect(out[3]).toEqual({ id: 'deser_3', role: 'assistant', parts: [{ type: 'step-start' }] })
    // no typed part: read as a legacy message (content absent)
    expect(out[4].parts).toEqual([{ type: 'text', text: '' }])
  })
})
