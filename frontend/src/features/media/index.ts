export {
  MediaProvider,
  useDictationInput,
  useMedia,
  useMediaActions,
  useMediaState,
  useRecapTranscription,
  type DictationConsumer,
  type DictationInput,
  type MediaActions,
  type MediaState,
  type RecapTranscription,
} from './MediaProvider'
export { markAudioPlayed, playAudio, wasAudioPlayed } from './audioPlayback'
export { DictationButton, DictationOverlay, useComposerDictation, type ComposerDictation } from './composerDictation'
export type { ChannelHealth, InterimTranscript, RecapHealth, TranscriptEntry } from './transcripts'
export { FieldDictation } from './fieldDictationLazy'
export { useMediaSocket } from './useMediaSocket'
