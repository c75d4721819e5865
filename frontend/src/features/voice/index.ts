export {
  connectDictation,
  dictationBaseUrl,
  dictationSocketUrl,
  requestDictationMicrophone,
  type DictationConnection,
  type DictationOptions,
} from './dictation'
export { checkMicrophonePresent, micErrorKind, micErrorMessage, micPermissionStatus, type MicErrorKind, type Translate } from './micErrors'
export { useTaskStreams, type TaskStream } from './taskStreams'
export { TaskStreamsView } from './TaskStreamsView'
