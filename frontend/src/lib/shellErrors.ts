// The shell's error texts are its own, fixed and in English ("recording already in progress", "open_path: path
// does not exist: /x"). Where a page shows one, a known text is told in the interface's language, found by its
// fixed start; the parts that vary (a path, a system's reason) are kept, themselves told when known. The English
// texts are the shell's own, so an English page shows the error as the shell gave it.
import { englishTexts, type I18nValue, type TextKey } from '@/i18n/i18n'
import { errorText } from './shell'

type Translate = I18nValue['t']

const KNOWN: readonly (readonly [RegExp, TextKey])[] = [
  [/^recording already in progress$/, 'shellError.recordingRunning'],
  [/^no recording in progress$/, 'shellError.noRecording'],
  [/^recording is already paused$/, 'shellError.alreadyPaused'],
  [/^recording is not paused$/, 'shellError.notPaused'],
  [/^invalid meeting id$/, 'shellError.invalidRecording'],
  [/^mkdir recordings: (?<reason>.*)$/s, 'shellError.recordingsFolder'],
  [/^chmod recordings: (?<reason>.*)$/s, 'shellError.recordingsAccess'],
  [/^wav create: (?<reason>.*)$/s, 'shellError.recordingFile'],
  [/^mic config: (?<reason>.*)$/s, 'shellError.micConfig'],
  [/^mic stream: (?<reason>.*)$/s, 'shellError.micStream'],
  [/^mic play: (?<reason>.*)$/s, 'shellError.micPlay'],
  [/^unsupported sample format: (?<reason>.*)$/s, 'shellError.sampleFormat'],
  [/^mic thread died before init$/, 'shellError.micDied'],
  [/^default render device: (?<reason>.*)$/s, 'shellError.outputDevice'],
  [/^mix format: (?<reason>.*)$/s, 'shellError.mixFormat'],
  [/^initialize_client \(loopback\): (?<reason>.*)$/s, 'shellError.systemAudioFailed'],
  [/^wasapi init timed out$/, 'shellError.systemAudioTimeout'],
  // a failed stop that still names its file
  [/^(?<reason>.*) \(file_path: (?<path>.*)\)$/s, 'shellError.stoppedWithFile'],
  [/^open_path: path does not exist: (?<path>.*)$/s, 'shellError.openMissing'],
  [/^reveal_path_in_finder: path does not exist: (?<path>.*)$/s, 'shellError.revealMissing'],
  [/^open_path: refusing to open (?<path>.*): (?<reason>the file is .*)$/s, 'shellError.openRefused'],
  [/^the file is executable$/, 'shellError.executable'],
  [/^the file is a program, script, launcher, installer or disk image$/, 'shellError.program'],
  [/^cmd start spawn failed: (?<reason>.*)$/s, 'shellError.openFailed'],
  [/^explorer \/select spawn failed: (?<reason>.*)$/s, 'shellError.revealFailed'],
  [/^Failed to read (?<path>.*): (?<reason>not a regular file|file is larger than 64 MiB|[^:]*)$/s, 'shellError.readFailed'],
  [/^not a regular file$/, 'shellError.notRegularFile'],
  [/^file is larger than 64 MiB$/, 'shellError.tooLarge'],
  [/^No such file or directory$/, 'shellError.noSuchFile'],
  [/^Permission denied$/, 'shellError.permissionDenied'],
  [/^read_file_base64: path in blocked location$/, 'shellError.blockedLocation'],
  [/^screen capture is only supported on macOS$/, 'shellError.screenCaptureMacOnly'],
  [/^thumbnails only supported on macOS$/, 'shellError.thumbnailsMacOnly'],
]

/** A text of the shell's in the language of `t`; any other text as it is. */
export function shellText(text: string, t: Translate = englishTexts.t): string {
  for (const [pattern, key] of KNOWN) {
    const m = pattern.exec(text)
    if (!m) continue
    const parts = Object.fromEntries(
      Object.entries(m.groups ?? {}).map(([name, value]) => [name, value.length < text.length ? shellText(value, t) : value]),
    )
    return t(key, parts)
  }
  return text
}

/** The text of a failure to show: the shell's error told in the language of `t`, or the error's own text. */
export function shownErrorText(err: unknown, t: Translate = englishTexts.t): string {
  return shellText(errorText(err), t)
}
