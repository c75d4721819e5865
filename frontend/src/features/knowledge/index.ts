// What the other areas use of the knowledge area: its dialogs and the repository status.
export { useApplicationGitStatus, useApplications, useRepoGitStatus, type GitFileChange } from './applications'
export {
  ContextsDialog,
  KnowledgeDialogsProvider,
  MemoryDialog,
  SkillsDialog,
  useContextsDialog,
  useMemoryDialog,
  useSkillsDialog,
} from './dialogs'
