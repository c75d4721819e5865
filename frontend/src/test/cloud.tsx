// Test helpers for the signed-in main window: the stand-in's cloud answers and the providers around it.
import { http, HttpResponse, ws, type HttpHandler, type WebSocketHandler } from 'msw'
import type { ReactNode } from 'react'
import { ChatInfrastructure, type ConversationSummary } from '@/features/chat'
import { MediaProvider } from '@/features/media'
import { WorkspaceScope } from '@/features/organisations'
import { BACKEND } from './server'

export interface CloudState {
  conversations?: ConversationSummary[]
  settings?: Record<string, unknown>
  status?: Record<string, unknown>
  mfa?: Record<string, unknown>
}

/** A signed-in user with a personal workspace, no second factor, onboarding done. */
export function cloudHandlers(state: CloudState = {}): (HttpHandler | WebSocketHandler)[] {
  return [
    ws.link('ws://127.0.0.1:18741/ws').addEventListener('connection', () => {}),
    http.get(`${BACKEND}/health`, () => HttpResponse.json({ status: 'healthy' })),
    http.get(`${BACKEND}/api/orvik/status`, () =>
      HttpResponse.json({ authenticated: true, has_supabase_token: true, user_id: 'usr_1', ...state.status }),
    ),
    http.get(`${BACKEND}/api/orvik/mfa-status`, () => HttpResponse.json({ needs_mfa: false, factors: [], ...state.mfa })),
    http.get(`${BACKEND}/api/orvik/organisations`, () =>
      HttpResponse.json({
        organisations: [{ id: 'acc_1', name: 'ada', picture_url: null }],
        personal_account: { id: 'acc_1', name: 'ada', picture_url: null },
        active_org_id: 'acc_1',
      }),
    ),
    http.get(`${BACKEND}/api/orvik/supabase-config`, () =>
      HttpResponse.json({
        supabase_url: `${BACKEND}/cloud`,
        anon_key: 'anon_test',
        access_token: 'dat_test',
        account_id: 'acc_1',
      }),
    ),
    http.get(`${BACKEND}/api/orvik/organisation`, () => HttpResponse.json({ organisation: null })),
    http.get(`${BACKEND}/api/orvik/profile`, () =>
      HttpResponse.json({ first_name: 'Ada', last_name: null, email: 'ada@example.com', picture_url: null }),
    ),
    http.get(`${BACKEND}/conversations`, () => HttpResponse.json({ conversations: state.conversations ?? [] })),
    http.get(`${BACKEND}/conversations/:id`, ({ params }) => {
      const found = state.conversations?.find((c) => c.id === params.id)
      return found ? HttpResponse.json({ title: found.title, messages: [] }) : HttpResponse.json({ detail: 'Not found' }, { status: 404 })
    }),
    http.get(`${BACKEND}/settings`, () => HttpResponse.json({ onboarding_complete: true, ...state.settings })),
    http.get(`${BACKEND}/api/applications`, () => HttpResponse.json({ applications: [] })),
  ]
}

/** The providers of the main window's frame: the workspace, the media and the chat infrastructure. */
export function ShellFrame({ children }: { children: ReactNode }) {
  return (
    <WorkspaceScope>
      <MediaProvider>
        <ChatInfrastructure>{children}</ChatInfrastructure>
      </MediaProvider>
    </WorkspaceScope>
  )
}
