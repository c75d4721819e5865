// English texts of the camera and microphone senses.
export const en = {
  senses: {
    cameraNotSupported: 'Camera not supported in this browser',
    cameraFailed: 'Failed to access camera',
    cameraConnectFailed: 'Could not connect to the camera backend (WebSocket /ws/camera)',
    audioNotSupported: 'Audio recording not supported in this browser',
    audioConnectFailed: 'Could not connect to the audio backend (WebSocket /ws/audio)',
    micActivationFailed: 'The microphone could not be turned on. Check the browser permissions and the connection to the backend.',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
