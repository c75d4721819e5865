// Public surface of the git area.
export { DiffBody } from './DiffBody'
export { diffLines, foldUnchanged, MAX_DIFF_CELLS, type DiffLine, type FileDiff } from './diff'
export { CommitBox, filesToCommit, type CommitFile } from './CommitBox'
export { useCommitChanges, useGenerateCommitMessage, repoGitKeys } from './api'
export { useRepoGitDiff, repoGitDiffOptions } from './api'
export { useRepoGitLog, useRepoGitCommit, useRepoGitCommitDiff, type GitCommit, type GitCommitDetail } from './api'
export { DiffPanel, dragWidth, headerTotals } from './DiffPanel'
