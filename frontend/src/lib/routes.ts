// The main window's route paths: the route table, the sidebar and the history all read them from here.

/** Every page's path, as the router matches it. */
export const ROUTES = {
  root: '/',
  chat: '/chat',
  autopilot: '/autopilot',
  working: '/working',
  docs: '/docs',
  explore: '/explore',
  tasks: '/tasks',
  recap: '/recap',
  recapDetail: '/recap/:id',
  notes: '/notes',
  noteDetail: '/notes/:id',
  settings: '/settings',
  settingsProfile: '/settings/profile',
  devGallery: '/dev/gallery',
} as const

/** The sidebar's sections other than the chat; any other path belongs to the chat. */
export const NON_CHAT_SECTIONS = ['working', 'tasks', 'docs', 'recap', 'notes'] as const

export type Section = (typeof NON_CHAT_SECTIONS)[number] | 'chat'

/** The section a path belongs to; any path outside the named sections is the chat. */
export function sectionOf(pathname: string): Section {
  for (const s of NON_CHAT_SECTIONS) if (pathname.startsWith(ROUTES[s])) return s
  return 'chat'
}

/** Addresses the pages navigate to. */
export const paths = {
  chatHome: `${ROUTES.chat}/`,
  docsHome: `${ROUTES.docs}/`,
  conversation: (id: string) => `${ROUTES.chat}/?c=${encodeURIComponent(id)}`,
  recapDetail: (id: string) => `${ROUTES.recap}/${encodeURIComponent(id)}`,
  noteDetail: (id: string) => `${ROUTES.notes}/${encodeURIComponent(id)}`,
  settingsProfile: `${ROUTES.settingsProfile}/`,
  settingsKeys: `${ROUTES.settings}/keys/`,
}
