// English texts of the chat area.
export const en = {
  engine: {
    connectionLost: 'Connection lost — please resend your message',
    failed: 'Something went wrong: {{error}}',
  },
  approvals: {
    notConnected: 'Not connected — try again.',
    decisionLost: "Your decision didn't reach the agent — it may have expired.",
    expired: 'This plan approval expired — the agent stopped waiting.',
  },
  revert: {
    title: 'Revert to before this message?',
    description: 'The workspace goes back to the snapshot taken before this message.',
    confirm: 'Revert',
    cancel: 'Cancel',
    done: 'Reverted to before this message.',
    failed: 'Revert failed: {{error}}',
  },
  page: {
    placeholder: 'Message the agent…',
    send: 'Send',
    stop: 'Stop',
    queued: '{{count}} queued',
    edit: 'Edit',
    regenerate: 'Regenerate',
    revert: 'Revert',
    save: 'Send',
    cancel: 'Cancel',
    empty: 'Start a conversation',
    loading: 'Loading…',
    loadFailed: 'This conversation could not be loaded.',
    retry: 'Retry',
    you: 'You',
    agent: 'Agent',
    newChat: 'New chat',
    newMessages: 'New messages',
  },
  references: {
    openPath: 'Open {{path}}',
  },
  conversations: {
    removedAfterLoadFailure: 'This conversation could not be loaded and has been removed.',
    loadFailed: 'Failed to load conversation messages.',
    loadCorrupted: 'Failed to load conversation messages. The conversation data may be corrupted.',
    loadFailedRetry: 'This conversation could not be loaded.',
    retry: 'Retry',
    updateFailed: 'Failed to update conversation.',
    deleteFailed: 'Failed to delete conversation.',
    deleteAllFailed: 'Failed to delete conversations. They have been restored.',
  },
  working: {
    subtitle: '{{active}} active · {{approvals}} awaiting approval',
  },
  reasoning: {
    tooltip: 'Reasoning depth',
    auto: 'Auto reasoning',
    low: 'Low',
    medium: 'Medium',
    high: 'High',
  },
  chatType: {
    auto: 'Auto',
    code: 'Code',
    docs: 'Documents',
    general: 'Chat',
    tooltip: 'Conversation type',
  },
  diff: {
    branchVs: 'vs {{base}} · {{count}} commits',
    hiddenLines: '{{count}} unchanged lines',
    commitPlaceholder: 'Commit message…',
    generateMessage: 'Generate message with AI',
    commit: 'Commit',
    committed: 'Committed',
    willCommit: 'These files will be committed:',
    untracked: 'new, untracked',
    confirmCommit: 'Commit {{count}} files',
  },
  chat: {
    thoughtFor: 'Thought for {{count}}s',
    thinking: 'Thinking…',
    thinkingAside: 'Reasoning',
    docsTotalFiles: '{{count}} file(s)',
    compacted: 'Conversation compacted — {{count}} messages summarized',
  },
  welcome: {
    user: 'there',
    resume: 'Resume',
    msgs: '{{count}} msgs',
    suggSummarize: 'Summarize a document',
    suggSummarizePrefill: 'Summarize this document: ',
    suggPlan: 'Plan my day',
    suggPlanPrefill: 'Help me plan my day',
    suggSearch: 'Search my docs',
    suggSearchPrefill: 'Search my docs for: ',
    suggSkill: 'Learn a skill',
    suggSkillPrefill: 'Teach yourself a new skill: ',
    greeting: {
      morning: 'Good morning',
      afternoon: 'Good afternoon',
      evening: 'Good evening',
      night: 'Good night',
    },
    playfulSubtitle: {
      morning: {
        '1': 'Ready to start your day?',
        '2': "Let's make today productive!",
        '3': 'What would you like to accomplish?',
      },
      afternoon: {
        '1': "How's your day going?",
        '2': 'Keep up the great work!',
        '3': "What's next on your agenda?",
      },
      evening: {
        '1': 'Wrapping up for the day?',
        '2': 'Hope you had a productive day!',
        '3': 'Any final tasks to complete?',
      },
      night: {
        '1': 'Working late tonight?',
        '2': 'Burning the midnight oil?',
        '3': "Don't forget to rest!",
      },
    },
  },
}

type Own = typeof en
declare module '@/i18n/texts' {
  interface Texts extends Own {}
}
