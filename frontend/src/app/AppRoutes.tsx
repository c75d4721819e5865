import { lazy, Suspense } from 'react'
import { Navigate, Route, Routes } from 'react-router'
import { paths, ROUTES } from '@/lib/routes'

const loadChatPage = () => import('@/features/chat/ChatPage')
const loadDocsPage = () => import('@/features/knowledge/DocsPage')
const ChatPage = lazy(loadChatPage)
const WorkingPage = lazy(() => import('@/features/chat/WorkingPage'))
const DocsPage = lazy(loadDocsPage)
const ExplorePage = lazy(() => import('@/features/explorer/ExplorePage'))
const TasksPage = lazy(() => import('@/features/tasks/TasksPage'))
const RecapListPage = lazy(() => import('@/features/recap/RecapListPage'))
const RecapDetailPage = lazy(() => import('@/features/recap/RecapDetailPage'))
const NotesPage = lazy(() => import('@/features/notes/NotesPage'))
const NoteDetailPage = lazy(() => import('@/features/notes/NoteDetailPage'))
const SettingsLayout = lazy(() => import('@/features/settings/SettingsLayout'))
const ProfileSettings = lazy(() => import('@/features/settings/ProfileSettings'))
const IntegrationsSettings = lazy(() => import('@/features/connectors/IntegrationsSettings'))
const AgentSettings = lazy(() => import('@/features/settings/AgentSettings'))
const SecuritySettings = lazy(() => import('@/features/settings/SecuritySettings'))
const AccountSettings = lazy(() => import('@/features/settings/AccountSettings'))
const AboutSettings = lazy(() => import('@/features/settings/AboutSettings'))
const KeysSettings = lazy(() => import('@/features/connectors/KeysSettings'))
const OrganisationSettings = lazy(() => import('@/features/settings/OrganisationSettings'))
// Development gallery of the message view: dev builds, or builds made with VITE_WYK_DEV_GALLERY=1 for tests.
const GalleryPage =
  import.meta.env.DEV || import.meta.env.VITE_WYK_DEV_GALLERY === '1' ? lazy(() => import('@/features/messages/GalleryPage')) : null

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
