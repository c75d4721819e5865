// English texts of the contexts manager: the attach button and adding documents.
export const en = {
  contexts: {
    attach: 'Attach to chat',
    attached: 'Attached',
    manage: 'Manage contexts…',
    addFailed: 'Failed to add {{name}}',
    outsideAllowed:
      'Failed to add {{name}}: it is outside the allowed folders. Add its folder in Settings → Security, or allow full file-system access.',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
