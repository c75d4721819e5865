// English texts of the message view, the artifact panel and the path references.
export const en = {
  message: {
    cancelEdit: 'Cancel',
    sendEdit: 'Send',
    editMessage: 'Edit message',
    refreshTitle: 'Restart from this message',
    revertTitle: 'Revert to before this message',
    copy: 'Copy',
    renderFailed: 'This message could not be displayed.',
    answerNotSent: 'Your answer was not sent: the connection to the agent is down. Try again in a moment.',
  },
  artifact: {
    preview: 'Preview',
    code: 'Code',
    copyUrl: 'Copy link',
    download: 'Download',
    zoomIn: 'Zoom in',
    zoomOut: 'Zoom out',
    zoomReset: 'Reset zoom',
    openExternal: 'Open in browser',
    versions: 'Versions',
    documents: 'Documents',
    notWebAddress: 'This address cannot be shown here.',
    codeUnavailable: 'Source unavailable for this artifact.',
  },
  references: {
    openPath: 'Open {{path}}',
    openFailed: 'Could not open the file ({{error}})',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
