import { AnswerBuilder, SseParser, type StreamChunk } from './uiStream'

const sse = (chunks: object[]) => chunks.map((c) => `data: ${JSON.stringify(c)}\n\n`).join('') + 'data: [DONE]\n\n'

describe('the answer stream', () => {
  it('reads events split anywhere, skipping malformed ones, and sees the end', () => {
    const text = sse([{ type: 'start', messageId: 'm1' }, { type: 'text-delta', id: 't', delta: 'é' }]).replace('\n\n', '\n\ndata: {oops\n\n')
    const parser = new SseParser()
    const chunks: StreamChunk[] = []
    for (const piece of text.match(/[\s\S]{1,7}/g)!) chunks.push(...parser.push(piece))
    expect(chunks.map((c) => c.type)).toEqual(['start', 'text-delta'])
    expect(parser.done).toBe(true)
  })

  it('builds text, reasoning, tools and data parts in order', () => {
    const b = new AnswerBuilder('local')
    for (const c of [
      { type: 'start', messageId: 'srv' },
      { type: 'reasoning-start', id: 'r' },
      { type: 'reasoning-delta', id: 'r', delta: 'think' },
      { type: 'reasoning-end', id: 'r' },
      { type: 'text-start', id: 't' },
      { type: 'text-delta', id: 't', delta: 'Hel' },
      { type: 'text-delta', id: 't', delta: 'lo' },
      { type: 'text-end', id: 't' },
      { type: 'tool-input-start', toolCallId: 'c', toolName: 'grep', dynamic: true },
      { type: 'tool-input-available', toolCallId: 'c', toolName: 'grep', input: { q: 1 }, dynamic: true },
      { type: 'tool-output-available', toolCallId: 'c', output: 'hit', dynamic: true },
      { type: 'tool-input-available', toolCallId: 'd', toolName: 'bash', input: {} },
      { type: 'tool-output-error', toolCallId: 'd', errorText: 'denied' },
      { type: 'data-project-link', data: { projectId: 'p' } },
      { type: 'data-canvas', id: 'cv', data: { is_open: true } },
      { type: 'data-canvas', id: 'cv', data: { is_open: false } },
      { type: 'finish' },
    ])
      b.apply(c)
    expect(b.finished).toBe(true)
    expect(b.message()).toEqual({
      id: 'srv',
      role: 'assistant',
      parts: [
        { type: 'reasoning', text: 'think' },
        { type: 'text', text: 'Hello' },
        { type: 'dynamic-tool', toolCallId: 'c', toolName: 'grep', state: 'output-available', input: { q: 1 }, output: 'hit' },
        { type: 'dynamic-tool', toolCallId: 'd', toolName: 'bash', state: 'output-error', input: {}, errorText: 'denied' },
        { type: 'data-project-link', data: { projectId: 'p' } },
        { type: 'data-canvas', id: 'cv', data: { is_open: false } },
      ],
    })
  })

  it('keeps an error and never answers an empty message', () => {
    const b = new AnswerBuilder('m')
    b.apply({ type: 'error', errorText: 'No model is configured.' })
    expect(b.error).toBe('No model is configured.')
    expect(b.message().parts).toEqual([{ type: 'text', text: '' }])
  })
})
