// French texts of the camera and microphone senses: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  senses: {
    cameraNotSupported: 'Caméra non prise en charge dans ce navigateur',
    cameraFailed: 'Impossible d’accéder à la caméra',
    cameraConnectFailed: 'Impossible de se connecter au backend caméra (WebSocket /ws/camera)',
    audioNotSupported: 'Enregistrement audio non pris en charge dans ce navigateur',
    audioConnectFailed: 'Impossible de se connecter au backend audio (WebSocket /ws/audio)',
    micActivationFailed: "Le micro n'a pas pu être activé. Vérifiez les permissions du navigateur et la connexion au backend.",
  },
}
