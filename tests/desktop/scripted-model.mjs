import { createServer } from 'node:http';

// A scripted OpenAI-compatible model for tests: a table of scenarios, each picked by a word of the turn's last user
// message and replayed one reply per request of that turn (the reply's position is the number of assistant
// messages after that user message, so the turn's tool rounds walk the scenario; its last reply repeats). A reply
// streams its reasoning and text, then its tool calls with their arguments in pieces, as a model does.
//
//   const model = await scriptedModel({
//     'list the files': [call('list_directory', {}), call('read_file', { path: 'README.md' }), say('Done.')],
//   });
//   ... Settings → Keys with model.base ...; model.requests holds every request body; await model.close();
//
// A reply is { text?, reasoning?, calls?: [{ name, arguments }] (arguments: an object, or a text sent as it is),
// wait?: a promise the reply waits for before it ends }, or a function of the request body that returns one.

export const say = (text) => ({ text });
export const call = (name, args, text = '') => ({ text, calls: [{ name, arguments: args }] });

const event = (delta, finish) => `data: ${JSON.stringify({ choices: [{ index: 0, delta, ...(finish ? { finish_reason: finish } : {}) }] })}\n\n`;

const textOf = (content) => (typeof content === 'string' ? content
  : Array.isArray(content) ? content.filter((p) => p.type === 'text').map((p) => p.text).join('\n') : '');

/** The pieces of one reply as the model streams them. */
export function pieces(reply) {
  const out = [];
  if (reply.reasoning) out.push(event({ reasoning_content: reply.reasoning }));
  for (let at = 0; at < (reply.text ?? '').length; at += 12) out.push(event({ content: reply.text.slice(at, at + 12) }));
  (reply.calls ?? []).forEach((c, index) => {
    out.push(event({ tool_calls: [{ index, id: `model_call_${index}`, type: 'function', function: { name: c.name, arguments: '' } }] }));
    const args = typeof c.arguments === 'string' ? c.arguments : JSON.stringify(c.arguments ?? {});
    const third = Math.floor(args.length / 3) + 1;
    for (let at = 0; at < args.length; at += third) out.push(event({ tool_calls: [{ index, function: { arguments: args.slice(at, at + third) } }] }));
  });
  out.push(event({}, reply.calls?.length ? 'tool_calls' : 'stop'));
  return out;
}

/** The reply a request gets from the table. */
export function pick(scenarios, body) {
  const messages = body?.messages ?? [];
  let last = -1;
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === 'user') { last = i; break; }
  if (last < 0) return say('Noted.');
  const step = messages.slice(last + 1).filter((m) => m.role === 'assistant').length;
  const asked = textOf(messages[last].content);
  const word = Object.keys(scenarios).find((w) => asked.includes(w));
  if (!word) return say('Noted.');
  const replies = scenarios[word];
  const reply = replies[Math.min(step, replies.length - 1)];
  return typeof reply === 'function' ? reply(body) : reply;
}

export async function scriptedModel(scenarios) {
  const requests = [];
  const server = createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => { raw += d; });
    req.on('end', async () => {
      if (!req.url.endsWith('/chat/completions')) {
        res.writeHead(404).end();
        return;
      }
      const body = JSON.parse(raw);
      requests.push(body);
      const reply = pick(scenarios, body);
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      for (const p of pieces(reply)) res.write(p);
      if (reply.wait) await reply.wait;
      if (!res.destroyed) res.end('data: [DONE]\n\n');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}/v1`,
    requests,
    /** The "tool" messages of the last request, in order. */
    toolMessages: () => (requests.at(-1)?.messages ?? []).filter((m) => m.role === 'tool'),
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  };
}
