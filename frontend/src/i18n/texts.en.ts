// English texts of the shared words.
export const en = {
  common: {
    cancel: 'Cancel',
    saving: 'Saving...',
    delete: 'Delete',
    confirm: 'Confirm',
    close: 'Close',
    refresh: 'Refresh',
    loading: 'Loading...',
    send: 'Send',
    noKey: 'No key',
    back: 'Back',
    loadingLabel: 'Loading',
  },
  // titles of the shell's file and folder dialogs
  dialog: {
    chooseFolder: 'Choose a folder',
    chooseFiles: 'Choose files',
  },
  // the shell's error texts, as it gives them (lib/shellErrors.ts)
  shellError: {
    recordingRunning: 'recording already in progress',
    noRecording: 'no recording in progress',
    alreadyPaused: 'recording is already paused',
    notPaused: 'recording is not paused',
    invalidRecording: 'invalid meeting id',
    recordingsFolder: 'mkdir recordings: {{reason}}',
    recordingsAccess: 'chmod recordings: {{reason}}',
    recordingFile: 'wav create: {{reason}}',
    micConfig: 'mic config: {{reason}}',
    micStream: 'mic stream: {{reason}}',
    micPlay: 'mic play: {{reason}}',
    sampleFormat: 'unsupported sample format: {{reason}}',
    micDied: 'mic thread died before init',
    outputDevice: 'default render device: {{reason}}',
    mixFormat: 'mix format: {{reason}}',
    systemAudioFailed: 'initialize_client (loopback): {{reason}}',
    systemAudioTimeout: 'wasapi init timed out',
    stoppedWithFile: '{{reason}} (file_path: {{path}})',
    openMissing: 'open_path: path does not exist: {{path}}',
    revealMissing: 'reveal_path_in_finder: path does not exist: {{path}}',
    openRefused: 'open_path: refusing to open {{path}}: {{reason}}',
    executable: 'the file is executable',
    program: 'the file is a program, script, launcher, installer or disk image',
    openFailed: 'cmd start spawn failed: {{reason}}',
    revealFailed: 'explorer /select spawn failed: {{reason}}',
    readFailed: 'Failed to read {{path}}: {{reason}}',
    notRegularFile: 'not a regular file',
    tooLarge: 'file is larger than 64 MiB',
    noSuchFile: 'No such file or directory',
    permissionDenied: 'Permission denied',
    blockedLocation: 'read_file_base64: path in blocked location',
    screenCaptureMacOnly: 'screen capture is only supported on macOS',
    thumbnailsMacOnly: 'thumbnails only supported on macOS',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
