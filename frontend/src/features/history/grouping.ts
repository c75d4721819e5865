// The history's grouping, jump order and age texts, shared by the sidebar and the command palette.

/** What grouping needs of a conversation. */
export interface GroupableConversation {
  id: string
  pinned: boolean
  settledAt: Date | null
  folder: string | null
  projectId?: string
  updatedAt: Date
}

export interface ConversationGroups<T extends GroupableConversation = GroupableConversation> {
  pinned: T[]
  byProject: Map<string, T[]>
  today: T[]
  yesterday: T[]
  last7: T[]
  older: T[]
  archived: T[]
}

export const MAX_JUMP_TARGETS = 9

function localMidnight(ms: number): number {
  const d = new Date(ms)
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime()
}

/** Whole calendar days from `then` to `now` in local time (rounded, so daylight-saving hours do not count). */
export function calendarDaysBetween(then: number, now: number): number {
  return Math.round((localMidnight(now) - localMidnight(then)) / 86_400_000)
}

/** The folder, else the project, when non-empty. */
export function groupKey(c: Pick<GroupableConversation, 'folder' | 'projectId'>): string | null {
  if (c.folder) return c.folder
  if (c.projectId) return c.projectId
  return null
}

export function groupConversations<T extends GroupableConversation>(list: T[], now = Date.now()): ConversationGroups<T> {
  const groups: ConversationGroups<T> = {
    pinned: [],
    byProject: new Map(),
    today: [],
    yesterday: [],
    last7: [],
    older: [],
    archived: [],
  }
  for (const c of list) {
    if (c.settledAt) {
      groups.archived.push(c)
      continue
    }
    if (c.pinned) {
      groups.pinned.push(c)
      continue
    }
    const key = groupKey(c)
    if (key) {
      const entries = groups.byProject.get(key)
      if (entries) entries.push(c)
      else groups.byProject.set(key, [c])
      continue
    }
    const days = calendarDaysBetween(c.updatedAt.getTime(), now)
    if (days === 0) groups.today.push(c)
    else if (days === 1) groups.yesterday.push(c)
    else if (days < 7) groups.last7.push(c)
    else groups.older.push(c)
  }
  return groups
}

/** The jump order: pinned, each project group, today, yesterday, last 7 days, older (not the archive). */
export function flattenGroups<T extends GroupableConversation>(groups: ConversationGroups<T>): T[] {
  const out: T[] = [...groups.pinned]
  for (const entries of groups.byProject.values()) out.push(...entries)
  out.push(...groups.today, ...groups.yesterday, ...groups.last7, ...groups.older)
  return out
}
