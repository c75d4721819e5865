// What the other areas use of the knowledge area: its dialogs, the loading spinner, the repository status
// and the documents' shared pieces.
import { lazy } from 'react'

/** A PDF drawn in the page (pdf.js, loaded with it on first use); props `address` and `title`. */
export const PdfViewer = lazy(() => import('./docs/PdfViewer'))
export { useApplication, useApplicationGitStatus, useApplications, useRepoGitStatus, type GitFileChange } from './applications'
export { CenteredSpinner } from './CenteredSpinner'
export {
  ContextsDialogProvider,
  KnowledgeDialogsProvider,
  MemoryDialogProvider,
  SkillsDialogProvider,
  useContextsDialog,
  useMemoryDialog,
  useSkillsDialog,
} from './dialogs'
export { useCloudDocs, useCloudDocsInfinite, useUploadToCloud, openCloudDocument, type CloudDocument } from './docs/cloud'
export {
  exploreKeys,
  useCreateFolderInRoot,
  useDeleteEntry,
  useExploreBrowse,
  useExplorePreview,
  useExploreRoots,
  useMoveEntry,
  useRenameEntry,
  type Breadcrumb,
  type ExploreEntry,
  type ExploreListing,
} from './docs/explore'
export {
  useDeploymentStatus,
  useGithubPush,
  useVercelDeploy,
  type DeploymentStatus,
  type FilePreview,
  type Project,
  type PublishResult,
} from './docs/explore'
export { useDownloadLink, useLinkAddress } from './docs/links'
export { FilePreviewBody } from './docs/PreviewPanel'
export { extensionOfPath, formatBytes, formatRelativeTime, hitCategory, previewKind } from './docs/format'
export { FolderPicker } from './docs/FolderPicker'
export { DocumentThumbnail, EmptyHint, HighlightedText, TabButton } from './docs/parts'
export type { DocumentHit } from './docs/search'
