import { lazy, Suspense, type ComponentType } from 'react'
import { Navigate, Route, Routes } from 'react-router'
import { paths, ROUTES } from '@/lib/routes'
import { withTexts } from '@/i18n/i18n'

/** A page loaded on first use, shown once the texts that load after the first paint are there too. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- the constraint of React's own lazy()
function lazyPage<T extends ComponentType<any>>(load: () => Promise<{ default: T }>) {
  return lazy(() => withTexts(load()))
}

const loadChatPage = () => import('@/features/chat/ChatPage')
const loadDocsPage = () => import('@/features/knowledge/DocsPage')
const ChatPage = lazyPage(loadChatPage)
const WorkingPage = lazyPage(() => import('@/features/chat/WorkingPage'))
const DocsPage = lazyPage(loadDocsPage)
const ExplorePage = lazyPage(() => import('@/features/explorer/ExplorePage'))
const TasksPage = lazyPage(() => import('@/features/tasks/TasksPage'))
const RecapListPage = lazyPage(() => import('@/features/recap/RecapListPage'))
const RecapDetailPage = lazyPage(() => import('@/features/recap/RecapDetailPage'))
const NotesPage = lazyPage(() => import('@/features/notes/NotesPage'))
const NoteDetailPage = lazyPage(() => import('@/features/notes/NoteDetailPage'))
const SettingsLayout = lazyPage(() => import('@/features/settings/SettingsLayout'))
const ProfileSettings = lazyPage(() => import('@/features/settings/ProfileSettings'))
const IntegrationsSettings = lazyPage(() => import('@/features/connectors/IntegrationsSettings'))
const AgentSettings = lazyPage(() => import('@/features/settings/AgentSettings'))
const SecuritySettings = lazyPage(() => import('@/features/settings/SecuritySettings'))
const AccountSettings = lazyPage(() => import('@/features/settings/AccountSettings'))
const AboutSettings = lazyPage(() => import('@/features/settings/AboutSettings'))
const KeysSettings = lazyPage(() => import('@/features/connectors/KeysSettings'))
const OrganisationSettings = lazyPage(() => import('@/features/settings/OrganisationSettings'))
// Development gallery of the message view: dev builds, or builds made with VITE_WYK_DEV_GALLERY=1 for tests.
const GalleryPage =
  import.meta.env.DEV || import.meta.env.VITE_WYK_DEV_GALLERY === '1' ? lazyPage(() => import('@/features/messages/GalleryPage')) : null

/**
 * Starts loading the page the window opens on while the frame's checks and lists are still read,
 * so the page's code is not fetched only once the frame has rendered.
 */
export function preloadStartPage(pathname: string): void {
  const segment = pathname.split('/').filter(Boolean)[0] ?? ''
  const load = segment === 'docs' ? loadDocsPage : segment === '' || segment === 'chat' ? loadChatPage : null
  load?.().catch(() => {})
}

/** The main window's route table. */
export function AppRoutes() {
  return (
    <Suspense fallback={null}>
      <Routes>
        <Route path={ROUTES.root} element={<Navigate to={paths.chatHome} replace />} />
        <Route path={ROUTES.chat} element={<ChatPage />} />
        <Route path={ROUTES.autopilot} element={<Navigate to={paths.chatHome} replace />} />
        <Route path={ROUTES.working} element={<WorkingPage />} />
        <Route path={ROUTES.docs} element={<DocsPage />} />
        <Route path={ROUTES.explore} element={<ExplorePage />} />
        <Route path={ROUTES.tasks} element={<TasksPage />} />
        <Route path={ROUTES.recap} element={<RecapListPage />} />
        <Route path={ROUTES.recapDetail} element={<RecapDetailPage />} />
        <Route path={ROUTES.notes} element={<NotesPage />} />
        <Route path={ROUTES.noteDetail} element={<NoteDetailPage />} />
        {GalleryPage && <Route path={ROUTES.devGallery} element={<GalleryPage />} />}
        <Route path={ROUTES.settings} element={<SettingsLayout />}>
          <Route index element={<Navigate to={ROUTES.settingsProfile} replace />} />
          <Route path="profile" element={<ProfileSettings />} />
          <Route path="integrations" element={<IntegrationsSettings />} />
          <Route path="agent" element={<AgentSettings />} />
          <Route path="security" element={<SecuritySettings />} />
          <Route path="account" element={<AccountSettings />} />
          <Route path="about" element={<AboutSettings />} />
          <Route path="keys" element={<KeysSettings />} />
          <Route path="organisation" element={<OrganisationSettings />} />
        </Route>
      </Routes>
    </Suspense>
  )
}
