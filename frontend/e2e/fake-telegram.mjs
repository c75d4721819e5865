// A small stand-in of Telegram's Bot API for one bot, for the tests and for trying the bot by hand.
// The bot's side: getMe, getUpdates (long polling, held until a message comes), sendMessage and
// sendChatAction. The user's side: write from a private chat, and read what the bot sent to it.
//
// Imported: `startFakeTelegram({ token, username })`. Run alone:
//   node fake-telegram.mjs --token <bot token> --username <bot name> [--port N]
// prints "listening <port>", and the user's side is reached over HTTP as well:
//   POST /chat/<id> {"text": "..."} writes from that chat; GET /chat/<id> lists what the bot sent to it.
import { createServer } from 'node:http'
import { pathToFileURL } from 'node:url'

export async function startFakeTelegram({ token, username, port = 0 }) {
  const updates = []
  const sent = []
  const actions = []
  const waiting = new Set()
  let nextUpdate = 1

  const pending = (offset) => updates.filter((u) => u.update_id >= offset)
  const wake = () => {
    for (const w of [...waiting]) w()
  }
  const write = (chat, text) => {
    const id = nextUpdate++
    updates.push({
      update_id: id,
      message: { message_id: id, from: { id: chat, is_bot: false, first_name: 'Ada' }, chat: { id: chat, type: 'private' }, date: Math.floor(Date.now() / 1000), text },
    })
    wake()
  }
  const sentTo = (chat) => sent.filter((m) => m.chat_id === chat).map((m) => m.text)

  const answer = (res, status, body) => {
    if (res.destroyed) return
    res.writeHead(status, { 'Content-Type': 'application/json' })
    res.end(JSON.stringify(body))
  }

  const server = createServer((req, res) => {
    let raw = ''
    req.on('data', (d) => { raw += d })
    req.on('end', () => {
      let body = {}
      try {
        body = raw ? JSON.parse(raw) : {}
      } catch {
        body = {}
      }
      const chatPath = /^\/chat\/(-?\d+)$/.exec(req.url)
      if (chatPath) {
        const chat = Number(chatPath[1])
        if (req.method === 'POST') write(chat, String(body.text ?? ''))
        return answer(res, 200, { sent: sentTo(chat) })
      }
      const prefix = `/bot${token}/`
      if (!req.url.startsWith(prefix)) return answer(res, 401, { ok: false, error_code: 401, description: 'Unauthorized' })
      const method = req.url.slice(prefix.length)
      if (method === 'getMe') return answer(res, 200, { ok: true, result: { id: 777, is_bot: true, username } })
      if (method === 'sendMessage') {
        sent.push({ chat_id: body.chat_id, text: body.text })
        return answer(res, 200, { ok: true, result: { message_id: sent.length } })
      }
      if (method === 'sendChatAction') {
        actions.push(body)
        return answer(res, 200, { ok: true, result: true })
      }
      if (method === 'getUpdates') {
        const offset = Number.isInteger(body.offset) ? body.offset : 0
        const reply = () => answer(res, 200, { ok: true, result: pending(offset) })
        if (pending(offset).length > 0 || !body.timeout) return reply()
        const done = () => {
          clearTimeout(timer)
          waiting.delete(done)
          reply()
        }
        const timer = setTimeout(done, body.timeout * 1000)
        waiting.add(done)
        res.on('close', () => {
          clearTimeout(timer)
          waiting.delete(done)
        })
        return undefined
      }
      return answer(res, 404, { ok: false, error_code: 404, description: 'Not Found' })
    })
  })
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve))
  const url = `http://127.0.0.1:${server.address().port}`
  return {
    url,
    port: server.address().port,
    write,
    sentTo,
    typingSigns: (chat) => actions.filter((a) => a.chat_id === chat && a.action === 'typing').length,
    close: () => {
      wake()
      server.closeAllConnections()
      return new Promise((resolve) => server.close(resolve))
    },
  }
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const option = (name, fallback) => {
    const at = process.argv.indexOf(`--${name}`)
    return at > 0 && process.argv[at + 1] !== undefined ? process.argv[at + 1] : fallback
  }
  const fake = await startFakeTelegram({ token: option('token', ''), username: option('username', 'wyk_test_bot'), port: Number(option('port', 0)) })
  console.log(`listening ${fake.port}`)
}
