// The welcome screen's choices: the period of the day, the name it greets and the conversations to resume.
import type { Conversation } from './conversations'

export type TimeOfDay = 'morning' | 'afternoon' | 'evening' | 'night'

export function timeOfDay(hour: number): TimeOfDay {
  if (hour >= 5 && hour <= 11) return 'morning'
  if (hour >= 12 && hour <= 17) return 'afternoon'
  if (hour >= 18 && hour <= 21) return 'evening'
  return 'night'
}

/** The trimmed first name, or undefined when the profile has none. */
export function greetingName(firstName: string | null | undefined): string | undefined {
  const name = firstName?.trim()
  return name ? name : undefined
}

/** The three most recently updated open conversations other than the current one (the list is newest first). */
export function resumeList(conversations: readonly Conversation[], currentId: string | null): Conversation[] {
  return conversations.filter((c) => !c.settledAt && c.id !== currentId).slice(0, 3)
}

export const SUGGESTIONS = ['Summarize', 'Plan', 'Search', 'Skill'] as const
