// The quick-chat bar's window page and its typed commands (the agent settings edit the triggers).
export { QuickChatWindow } from './QuickChatWindow'
export { defaultQuickChatCommands, matchQuickChatTrigger, quickChatActions, runQuickChatAction, type QuickChatAction, type QuickChatCommand } from './actions'
