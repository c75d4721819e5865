import { http, HttpResponse, type JsonBodyType } from 'msw'
import { setupServer } from 'msw/node'

export const server = setupServer()
export const BACKEND = 'http://127.0.0.1:18741'

type Method = 'get' | 'post' | 'patch' | 'put' | 'delete'

/**
 * A cloud session that has expired until the client asks the backend to refresh it: `method path` answers
 * 401 "session_expired" before the refresh and `body` after it. Counts both.
 */
export function expiredSession(method: Method, path: string, body: JsonBodyType) {
  const seen = { refreshes: 0, requests: 0 }
  let renewed = false
  server.use(
    http.post(`${BACKEND}/api/orvik/force-refresh`, () => {
      seen.refreshes++
      renewed = true
      return HttpResponse.json({ oauth: true })
    }),
    http[method](`${BACKEND}${path}`, () => {
      seen.requests++
      return renewed
        ? HttpResponse.json(body)
        : HttpResponse.json({ detail: 'Session expired', code: 'session_expired' }, { status: 401 })
    }),
  )
  return seen
}

/** `method path` refuses the user's role (403 "forbidden_role"), counting the requests and any refresh. */
export function refusedRole(method: Method, path: string) {
  const seen = { refreshes: 0, requests: 0 }
  server.use(
    http.post(`${BACKEND}/api/orvik/force-refresh`, () => {
      seen.refreshes++
      return HttpResponse.json({ oauth: true })
    }),
    http[method](`${BACKEND}${path}`, () => {
      seen.requests++
      return HttpResponse.json({ detail: 'Not for your role', code: 'forbidden_role' }, { status: 403 })
    }),
  )
  return seen
}
