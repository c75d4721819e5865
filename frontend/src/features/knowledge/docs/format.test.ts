import { describe, expect, it } from 'vitest'
import { formatBytes, formatElapsed, formatRelativeTime, hitCategory, previewKind } from './format'
import { nextCloudPage, type CloudDocsPage } from './cloud'
import { progressPercent } from './status'

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [0.5, '0 B'],
    [-3, '0 B'],
    [512, '512 B'],
    [1000, '1000 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [1073741824, '1 GB'],
    [1024 ** 4 * 2, '2 TB'],
  ])('%s bytes read %s', (n, text) => expect(formatBytes(n)).toBe(text))
  it.each([
    [0, '0 o'],
    [512, '512 o'],
    [1536, '1,5 Ko'],
    [23.5 * 1024 ** 3, '23,5 Go'],
  ])('%s bytes read %s in French', (n, text) => expect(formatBytes(n, 'fr')).toBe(text))
})

describe('times', () => {
  const now = Date.parse('2026-05-01T12:00:00Z')
  it.each([
    [new Date(now - 90_000), '2 min. ago'],
    [new Date(now - 86_400_000), 'yesterday'],
    [new Date(now), 'now'],
    ['not a date', ''],
  ])('%s reads %s', (value, text) => expect(formatRelativeTime(value, now, 'en')).toBe(text))

  it.each([
    [now / 1000 - 42, '42s'],
    [now / 1000 - 125, '2m 05s'],
    [now / 1000 + 60, '0s'],
  ])('elapsed since %s reads %s', (start, text) => expect(formatElapsed(start, now)).toBe(text))

  it('caps the progress at 100 and has none without a total', () => {
    expect(progressPercent({ done: 12, total: 10 })).toBe(100)
    expect(progressPercent({ done: 1, total: 3 })).toBe(33)
    expect(progressPercent({ done: 5, total: 0 })).toBeNull()
  })
})

describe('file kinds', () => {
  it.each([
    ['.pdf', 'document'],
    ['.html', 'document'],
    ['.odt', 'document'],
    ['.pptx', 'document'],
    ['.heic', 'image'],
    ['.mkv', 'video'],
    ['.flac', 'audio'],
    ['.log', 'text'],
    ['', 'text'],
  ])('%s previews as %s', (ext, kind) => expect(previewKind(ext)).toBe(kind))

  it.each([
    [{ file_type: 'pdf' }, 'orvik'],
    [{ path: '/n', name: 'notes' }, 'other'],
    [{ path: '/p', extension: 'JPG' }, 'images'],
    [{ path: '/p', name: 'a.tar.Md' }, 'documents'],
    [{ path: '/p', file_type: 'tsx' }, 'code'],
    [{ path: '/p', extension: '.yml' }, 'data'],
    [{ path: '/p', extension: '.webm' }, 'media'],
  ])('%j is in %s', (hit, category) => expect(hitCategory(hit)).toBe(category))
})

describe('cloud paging', () => {
  const page = (n: number, total: number | null): CloudDocsPage => ({
    files: Array.from({ length: n }, (_, i) => ({ id: String(i) })),
    total_count: total,
  })
  it.each([
    ['total 30 after two pages', [page(14, 30), page(14, 30)], 2],
    ['total 30 after three pages', [page(14, 30), page(14, 30), page(2, 30)], undefined],
    ['total 28 after two full pages', [page(14, 28), page(14, 28)], 2],
    ['total 28, third page empty', [page(14, 28), page(14, 28), page(0, 28)], undefined],
    ['no total, full page', [page(14, null)], 1],
    ['no total, empty page', [page(14, null), page(0, null)], undefined],
  ])('%s', (_name, pages, next) => expect(nextCloudPage(pages)).toBe(next))
})
