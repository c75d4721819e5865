import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const frontendDir = path.resolve(here, '..')

export const BACKEND_PORT = 18741

// The built page the stand-in serves; WYK_WEB_DIST points at another build.
const webDist = process.env.WYK_WEB_DIST
  ? path.resolve(frontendDir, process.env.WYK_WEB_DIST)
  : path.join(frontendDir, 'dist')

export function standinPath(): string {
  const fromEnv = process.env.WYK_STANDIN
  const candidates = fromEnv
    ? [path.resolve(frontendDir, fromEnv)]
    : [
        path.resolve(frontendDir, '../build/bundled-resources/python-backend/main/main'),
        path.resolve(frontendDir, '../build-backend/bundled-resources/python-backend/main/main'),
      ]
  const found = candidates.find((p) => existsSync(p))
  if (!found) {
    throw new Error(
      `stand-in backend not found (looked at ${candidates.join(', ')}); build it or set WYK_STANDIN`,
    )
  }
  return found
}

// A free loopback port between the app's own (18741) and the kernel's ephemeral range (32768 and
// up), so no outgoing connection or port-0 listener can be handed it before it is bound.
export async function freePort(): Promise<number> {
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = 20000 + Math.floor(Math.random() * 12000)
    const free = await new Promise<boolean>((resolve) => {
      const srv = createServer()
      srv.once('error', () => resolve(false))
      srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)))
    })
    if (free) return port
  }
  throw new Error('no free loopback port')
}

async function waitFor(url: string, wantUp: boolean, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs
  while (Date.now() < deadline) {
    let up = false
    try {
      const res = await fetch(url, { signal: AbortSignal.timeout(1000) })
      up = res.ok
    } catch {
      up = false
    }
    if (up === wantUp) return
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error(`${url} did not become ${wantUp ? 'reachable' : 'unreachable'} in ${timeoutMs} ms`)
}

/** One stand-in process serving the API on 18741 and the built page on a free static port, with a home
 * folder of its own (its default workspace is "~/wyk-workspace"). */
export class Standin {
  private child: ChildProcess | null = null
  readonly dataDir = mkdtempSync(path.join(tmpdir(), 'wyk-e2e-'))
  readonly homeDir = mkdtempSync(path.join(tmpdir(), 'wyk-e2e-home-'))
  staticPort = 0

  get pageUrl(): string {
    return `http://127.0.0.1:${this.staticPort}/`
  }

  get apiUrl(): string {
    return `http://127.0.0.1:${BACKEND_PORT}`
  }

  async start(): Promise<void> {
    if (this.child) return
    if (!existsSync(path.join(webDist, 'index.html'))) {
      throw new Error(`${webDist} is missing: run \`npm run build\` first`)
    }
    if (!this.staticPort) this.staticPort = await freePort()
    const child = spawn(standinPath(), [], {
      env: {
        ...process.env,
        HOME: this.homeDir,
        BACKEND_PORT: String(BACKEND_PORT),
        WYK_DATA_PATH: this.dataDir,
        WYK_BACKEND_TOKEN: '',
        WYK_TEST_HOOKS: '1',
        WYK_STATIC_DIR: webDist,
        WYK_STATIC_PORT: String(this.staticPort),
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    })
    let stderr = ''
    child.stderr?.on('data', (d) => {
      stderr += String(d)
    })
    this.child = child
    try {
      await waitFor(`${this.apiUrl}/health`, true, 15_000)
      await waitFor(this.pageUrl, true, 15_000)
    } catch (err) {
      await this.stop()
      throw new Error(`${(err as Error).message}\nstand-in stderr:\n${stderr}`)
    }
  }

  async stop(): Promise<void> {
    const child = this.child
    if (!child) return
    this.child = null
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise<void>((r) => child.once('exit', () => r()))
      child.kill('SIGTERM')
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000)
      await exited
      clearTimeout(timer)
    }
    await waitFor(`${this.apiUrl}/health`, false, 10_000)
  }

  async dispose(): Promise<void> {
    await this.stop()
    rmSync(this.dataDir, { recursive: true, force: true })
    rmSync(this.homeDir, { recursive: true, force: true })
  }
}
