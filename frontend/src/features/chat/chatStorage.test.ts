import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { clearChatStorage, DRAFTS_KEY, loadChatDraft, loadDraft, resetDraftStoreForTests, saveChatDraft, saveDraft } from './chatStorage'

const stored = () => JSON.parse(localStorage.getItem(DRAFTS_KEY) ?? '{}') as Record<string, string>

describe('chat drafts', () => {
  beforeEach(() => {
    localStorage.clear()
    resetDraftStoreForTests()
  })
  afterEach(() => localStorage.clear())

  it('keeps a draft per conversation, and after a reload only their text', () => {
    saveDraft('a', 'text in A')
    saveDraft(null, 'a new chat')
    saveDraft('b', '   ')
    expect(loadDraft('b')).toBe('')
    expect(loadDraft('a')).toBe('text in A')
    resetDraftStoreForTests()
    expect(loadDraft('a')).toBe('text in A')
    expect(loadDraft(null)).toBe('a new chat')
    expect(stored()).toEqual({ a: 'text in A', __new__: 'a new chat' })
  })

  it('writes the last 20 in insertion order; saving again does not move a draft', () => {
    for (let i = 0; i < 21; i++) saveDraft(`c${i}`, `draft ${i}`)
    expect(Object.keys(stored())).toHaveLength(20)
    expect(stored()).not.toHaveProperty('c0')
    saveDraft('c1', 'changed')
    saveDraft('c21', 'one more')
    expect(stored()).not.toHaveProperty('c1')
    expect(loadDraft('c0')).toBe('draft 0') // still in memory
  })

  it('keeps attachments in memory only; a draft with only an image is not written', () => {
    const image = { data: 'AAAA', media_type: 'image/png', preview_url: 'blob:x', filename: 'x.png' }
    saveChatDraft('a', { text: '', images: [image], files: [], contextIds: [] })
    saveChatDraft('b', { text: 'see', images: [], files: [{ filename: 'f.txt', path: '/f.txt', status: 'uploaded' }], contextIds: [] })
    // a draft holding only contexts stays in memory, never in storage
    saveChatDraft('c', { text: '', images: [], files: [], contextIds: ['ctx1'] })
    expect(loadChatDraft('c').contextIds).toEqual(['ctx1'])
    expect(loadChatDraft('a').images).toEqual([image])
    expect(stored()).toEqual({ b: 'see' })
    resetDraftStoreForTests()
    expect(loadChatDraft('b')).toEqual({ text: 'see', images: [], files: [], contextIds: [] })
    expect(loadChatDraft('a')).toEqual({ text: '', images: [], files: [], contextIds: [] })
  })

  it.each([['not json'], ['[1,2]'], ['{"a": 3, "b": ""}']])('a stored item %s gives no drafts', (raw) => {
    localStorage.setItem(DRAFTS_KEY, raw)
    expect(loadDraft('a')).toBe('')
    expect(loadDraft('b')).toBe('')
  })

  it('sign-out clears the stored drafts and those in memory', () => {
    saveDraft('a', 'secret plan')
    localStorage.setItem('wyk.chat.other', 'x')
    localStorage.setItem('unrelated', 'kept')
    clearChatStorage()
    expect(loadDraft('a')).toBe('')
    expect(localStorage.getItem(DRAFTS_KEY)).toBeNull()
    expect(localStorage.getItem('wyk.chat.other')).toBeNull()
    expect(localStorage.getItem('unrelated')).toBe('kept')
    saveDraft('b', 'after')
    expect(stored()).toEqual({ b: 'after' })
  })
})
