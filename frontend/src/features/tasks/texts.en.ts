// English texts of the recurring tasks page.
export const en = {
  tasks: {
    title: 'Routines',
    newRoutine: 'New Routine',
    titlePlaceholder: 'Title',
    descriptionPlaceholder: 'Description (what should be done)',
    recurrencePlaceholder: 'Recurrence: daily at 09:00, weekdays at 14:00, every 2 hours...',
    priority: 'Priority:',
    cancel: 'Cancel',
    create: 'Create',
    creating: 'Creating...',
    created: 'Routine created',
    createFailed: 'Failed to create routine',
    emptyTitle: 'No routines yet',
    emptyDescription: 'Create a recurring task or ask the assistant to set one up',
    pause: 'Pause',
    resume: 'Resume',
    paused: 'Routine paused',
    resumed: 'Routine resumed',
    updateFailed: 'Failed to update routine',
    delete: 'Delete',
    deleteConfirm: 'Delete this routine?',
    deleted: 'Routine deleted',
    deleteFailed: 'Failed to delete routine',
    history: 'Execution History',
    noExecutions: 'No executions yet.',
    priorities: { low: 'low', medium: 'medium', high: 'high' },
    statuses: { completed: 'completed', failed: 'failed', running: 'running' },
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
