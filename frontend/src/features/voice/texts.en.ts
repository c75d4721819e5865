// English texts of dictation and the microphone.
export const en = {
  voice: {
    hint: 'Enter to validate · Esc to cancel',
    validate: 'Validate',
    cancel: 'Cancel',
    focusField: 'Click into a text field, then press the dictation shortcut.',
  },
  microphone: {
    noDevice: 'No microphone found. Please connect a microphone and try again.',
    permissionDenied:
      'Microphone access denied. Allow WYK to use the microphone and check that the sound server is running, then restart the app.',
    deviceInUse: 'Microphone is in use by another application. Please close it and try again.',
    notSupported: 'Microphone configuration not supported on this device.',
    unknown: 'Failed to access the microphone.',
    noMediaDevices: 'Media devices API not available',
    noMicrophone: 'No microphone found on this device',
  },
  dictation: {
    unavailable: 'Dictation unavailable: Orvik account not connected.',
    closedBeforeStart: 'Dictation connection closed before it started.',
    closed: 'Dictation closed (code={{code}})',
    closedWithReason: 'Dictation closed (code={{code}}: {{reason}})',
    failed: 'Dictation failed',
  },
  taskStreams: {
    region: 'Background tasks',
    untitled: 'Scheduled task',
    running: 'Running…',
    done: 'Done',
    failed: 'Failed',
    unknownError: 'Unknown error',
    openConversation: 'Open conversation',
    dismiss: 'Dismiss',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
