import { motion } from 'motion/react'
import { lazy, Suspense } from 'react'
import { Navigate, Route, Routes, useLocation } from 'react-router'

const ChatPage = lazy(() => import('@/features/chat/ChatPage'))
const WorkingPage = lazy(() => import('@/features/chat/WorkingPage'))
const DocsPage = lazy(() => import('@/features/knowledge/DocsPage'))
const ExplorePage = lazy(() => import('@/features/knowledge/ExplorePage'))
const TasksPage = lazy(() => import('@/features/voice/TasksPage'))
const RecapListPage = lazy(() => import('@/features/voice/RecapListPage'))
const RecapDetailPage = lazy(() => import('@/features/voice/RecapDetailPage'))
const NotesPage = lazy(() => import('@/features/voice/NotesPage'))
const NoteDetailPage = lazy(() => import('@/features/voice/NoteDetailPage'))
const SettingsLayout = lazy(() => import('@/features/settings/SettingsLayout'))
const ProfileSettings = lazy(() => import('@/features/settings/ProfileSettings'))
const IntegrationsSettings = lazy(() => import('@/features/settings/IntegrationsSettings'))
const AgentSettings = lazy(() => import('@/features/settings/AgentSettings'))
const SecuritySettings = lazy(() => import('@/features/settings/SecuritySettings'))
const AccountSettings = lazy(() => import('@/features/settings/AccountSettings'))
const AboutSettings = lazy(() => import('@/features/settings/AboutSettings'))
const KeysSettings = lazy(() => import('@/features/settings/KeysSettings'))
const OrganisationSettings = lazy(() => import('@/features/settings/OrganisationSettings'))

/** The main window's route table. */
export function AppRoutes() {
  return (
    <Suspense fallback={null}>
      <Routes>
        <Route path="/" element={<Navigate to="/chat/" replace />} />
        <Route path="/chat" element={<ChatPage />} />
        <Route path="/autopilot" element={<Navigate to="/chat/" replace />} />
        <Route path="/working" element={<WorkingPage />} />
        <Route path="/docs" element={<DocsPage />} />
        <Route path="/explore" element={<ExplorePage />} />
        <Route path="/tasks" element={<TasksPage />} />
        <Route path="/recap" element={<RecapListPage />} />
        <Route path="/recap/:id" element={<RecapDetailPage />} />
        <Route path="/notes" element={<NotesPage />} />
        <Route path="/notes/:id" element={<NoteDetailPage />} />
        <Route path="/settings" element={<SettingsLayout />}>
          <Route index element={<Navigate to="/settings/profile" replace />} />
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

/** The first segment of a path ("/recap/12" -> "recap"). */
export function firstSegment(pathname: string): string {
  return pathname.split('/').filter(Boolean)[0] ?? ''
}

/**
 * The column that holds the routed page; it is re-created with a fade whenever the first
 * segment of the path changes, and kept when moving within one segment.
 */
export function PageArea({ children }: { children: React.ReactNode }) {
  const { pathname } = useLocation()
  const segment = firstSegment(pathname)
  return (
    <motion.div
      key={segment}
      data-testid="page-area"
      data-segment={segment}
      className="flex min-h-0 min-w-0 flex-1 flex-col overflow-hidden"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ duration: 0.2 }}
    >
      {children}
    </motion.div>
  )
}
