// The types of fake-telegram.mjs for the TypeScript tests.
export interface FakeTelegram {
  url: string
  port: number
  /** A user writes to the bot from that private chat. */
  write(chat: number, text: string): void
  /** What the bot sent to that chat, in order. */
  sentTo(chat: number): string[]
  typingSigns(chat: number): number
  close(): Promise<void>
}

export function startFakeTelegram(options: { token: string; username: string; port?: number }): Promise<FakeTelegram>
