// French texts of the message view, the artifact panel and the path references: the same keys as texts.en.ts.
import type { TextsShape } from '@/i18n/texts'
import type { en } from './texts.en'

export const fr: TextsShape<typeof en> = {
  message: {
    cancelEdit: 'Annuler',
    sendEdit: 'Envoyer',
    editMessage: 'Modifier le message',
    refreshTitle: 'Reprendre à partir de ce message',
    revertTitle: 'Revenir à avant ce message',
    copy: 'Copier',
    renderFailed: 'Ce message n’a pas pu être affiché.',
    answerNotSent: 'Ta réponse n’a pas été envoyée : la connexion avec l’agent est coupée. Réessaie dans un instant.',
  },
  artifact: {
    preview: 'Aperçu',
    code: 'Code',
    copyUrl: 'Copier le lien',
    download: 'Télécharger',
    zoomIn: 'Zoom avant',
    zoomOut: 'Zoom arrière',
    zoomReset: 'Réinitialiser le zoom',
    openExternal: 'Ouvrir dans le navigateur',
    versions: 'Versions',
    documents: 'Documents',
    notWebAddress: 'Cette adresse ne peut pas être affichée ici.',
    codeUnavailable: 'Source indisponible pour cet artefact.',
  },
  references: {
    openPath: 'Ouvrir {{path}}',
    openFailed: 'Impossible d’ouvrir le fichier ({{error}})',
  },
}
