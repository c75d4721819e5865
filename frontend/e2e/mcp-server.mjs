// A small tool server for the tests: `node mcp-server.mjs [--port N] [--tools N] [--stdio] [--extras] [--pid-file F]`.
// Over streamable HTTP it prints "listening <port>" once it accepts connections (one session per initialize,
// answers as event streams); with --stdio it speaks on its standard streams. --extras adds tools that echo their
// argument, answer a picture, fail, take their time and answer a long text; --pid-file writes its process id.
import { randomUUID } from 'node:crypto'
import { writeFileSync } from 'node:fs'
import { z } from 'zod'
import { createServer } from 'node:http'
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js'
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js'
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js'
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js'

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`)
  return at > 0 && process.argv[at + 1] !== undefined ? Number(process.argv[at + 1]) : fallback
}

const port = option('port', 0)
const toolCount = option('tools', 3)
const pidFile = process.argv.indexOf('--pid-file')
if (pidFile > 0) writeFileSync(process.argv[pidFile + 1], `${process.pid}\n`)

// A picture of one red pixel (PNG).
const PIXEL = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=='

function addExtras(server) {
  server.registerTool('echo', { description: 'Echoes its message', inputSchema: { message: z.string() } }, async ({ message }) => ({
    content: [{ type: 'text', text: `Echo: ${message}` }],
  }))
  server.registerTool('picture', { description: 'A picture' }, async () => ({
    content: [{ type: 'text', text: 'one red pixel' }, { type: 'image', data: PIXEL, mimeType: 'image/png' }],
  }))
  server.registerTool('fail', { description: 'Always fails' }, async () => ({ isError: true, content: [{ type: 'text', text: 'it failed' }] }))
  server.registerTool('slow', { description: 'Answers after a minute' }, async () => {
    await new Promise((r) => setTimeout(r, 60000))
    return { content: [{ type: 'text', text: 'slow done' }] }
  })
  server.registerTool('long', { description: 'A long answer' }, async () => ({ content: [{ type: 'text', text: 'x'.repeat(300 * 1024) }] }))
}

function makeServer() {
  const server = new McpServer({ name: 'wyk-test-tools', version: '1.0.0' })
  for (let i = 1; i <= toolCount; i++) {
    server.registerTool(`echo_${i}`, { description: `Echo number ${i}` }, async () => ({
      content: [{ type: 'text', text: `echo ${i}` }],
    }))
  }
  if (process.argv.includes('--extras')) addExtras(server)
  return server
}

if (process.argv.includes('--stdio')) {
  await makeServer().connect(new StdioServerTransport())
} else {
  serveHttp()
}

function serveHttp() {
  const sessions = new Map()

  async function readBody(req) {
    const chunks = []
    for await (const chunk of req) chunks.push(chunk)
    const text = Buffer.concat(chunks).toString('utf8')
    return text ? JSON.parse(text) : undefined
  }

  const http = createServer(async (req, res) => {
    try {
      if (!req.url?.startsWith('/mcp')) {
        res.writeHead(404).end()
        return
      }
      const sessionId = req.headers['mcp-session-id']
      const body = req.method === 'POST' ? await readBody(req) : undefined
      let transport = typeof sessionId === 'string' ? sessions.get(sessionId) : undefined
      if (!transport) {
        if (req.method !== 'POST' || !isInitializeRequest(body)) {
          res.writeHead(400, { 'content-type': 'application/json' })
          res.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message: 'No session' }, id: null }))
          return
        }
        transport = new StreamableHTTPServerTransport({
          sessionIdGenerator: () => randomUUID(),
          onsessioninitialized: (id) => sessions.set(id, transport),
        })
        transport.onclose = () => {
          if (transport.sessionId) sessions.delete(transport.sessionId)
        }
        await makeServer().connect(transport)
      }
      await transport.handleRequest(req, res, body)
    } catch (err) {
      if (!res.headersSent) res.writeHead(500).end(String(err))
    }
  })

  http.listen(port, '127.0.0.1', () => {
    console.log(`listening ${http.address().port}`)
  })
}

for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0))
