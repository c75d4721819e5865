// English texts of the contexts manager's attach button.
export const en = {
  contexts: {
    attach: 'Attach to chat',
    attached: 'Attached',
    manage: 'Manage contexts…',
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
