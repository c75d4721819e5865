// What the other areas use of the skills area: the page (memory centre, explorer), its dialog and the
// debounced value the documents page shares.
export { SkillsPage } from './SkillsPage'
export { SkillsDialog } from './SkillsDialog'
export { useDebouncedValue } from './hooks'
export { skillKeys, type LearnedSkill } from './api'
export { loadableImage } from './skillRules'
