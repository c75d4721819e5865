// The chat-cards window's page.
export { ChatCardsWindow } from './ChatCardsWindow'
