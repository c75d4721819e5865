// The recap area's pages load lazily from the route table; the meeting card is its own window, shown by
// the main window's trigger.
export { MeetingCardWindow } from './MeetingCardWindow'
export { RecapCard, formatCardDuration, formatRecapNotes, type RecapCardProps } from './RecapCard'
export { StartFailedCard } from './StartFailedCard'
export { MeetingCardTrigger } from './meetingCardTriggerLazy'
export { useRecordingRecovery } from './useRecordingRecovery'
export { useActiveCapture, type ActiveCapture } from './hooks'
export {
  formatClock,
  loadRecapAutosave,
  saveRecapAutosave,
  setDefaultRecapLanguage,
  setRecapLanguage,
  toTranscriptSegments,
} from './autosave'
export { formatDurationBetween } from './listRules'
export { filePathOfStopError } from './stopCapture'
export { startRecording } from './startRecording'
export { useNewRecap } from './draft'
export { LanguageMenu, useDefaultRecapLanguage } from './LanguageMenu'
export {
  recapApi,
  recapKeys,
  recapStatusTone,
  recapStepLabel,
  useRecapList,
  type Recap,
  type RecapPatch,
  type RecapStatus,
} from './api'
