import { beforeEach, describe, expect, it } from 'vitest'
import {
  addUnique,
  baseName,
  droppedEntries,
  droppedImageType,
  extensionBadge,
  FAVORITES_KEY,
  insertPath,
  isComposerImage,
  mentionAt,
  modelDescription,
  modelShortLabel,
  parentPath,
  parseModelFamily,
  pickerKey,
  pickerRows,
  contextsLabel,
  upTarget,
  readFavorites,
  sortModels,
  submission,
  toggleFavorite,
  type ComposerFile,
  type FsEntry,
} from './composerLogic'

describe('attachments', () => {
  it.each([
    ['/home/ann/Photo.PNG', 'Photo.PNG', 'image/png'],
    ['C:\\pics\\a.jpeg', 'a.jpeg', 'image/jpeg'],
    ['/x/anim.gif', 'anim.gif', 'image/gif'],
    ['/x/notes.txt', 'notes.txt', null],
    ['/x/Makefile', 'Makefile', null],
  ])('a dropped %s is named %s and read as %s', (path, name, type) => {
    expect(baseName(path)).toBe(name)
    expect(droppedImageType(path)).toBe(type)
  })

  it('dropped paths: images read as Base64, other files and unreadable images by their path', async () => {
    const read = (p: string) => (p.includes('broken') ? Promise.reject(new Error('unreadable')) : Promise.resolve('QUJD'))
    const out = await droppedEntries(['/a/Photo.PNG', '/a/notes.txt', '/a/broken.png'], read)
    expect(out.images).toEqual([{ data: 'QUJD', media_type: 'image/png', preview_url: 'data:image/png;base64,QUJD', filename: 'Photo.PNG' }])
    expect(out.files).toEqual([
      { filename: 'notes.txt', path: '/a/notes.txt', status: 'uploaded' },
      { filename: 'broken.png', path: '/a/broken.png', status: 'uploaded' },
    ])
  })

  it.each([
    ['image/png', true],
    ['IMAGE/WEBP', true],
    ['image/svg+xml', false],
    ['application/pdf', false],
  ])('a picked %s is an image: %s', (type, image) => expect(isComposerImage(type)).toBe(image))

  it('writes attached folders into the text and sends only uploaded files', () => {
    const folder = (p: string): ComposerFile => ({ filename: baseName(p), folder_path: p, type: 'folder', status: 'uploaded' })
    const files: ComposerFile[] = [
      folder('/a'),
      folder('/b'),
      { filename: 'x.txt', path: '/x.txt', status: 'uploaded' },
      { filename: 'up.pdf', status: 'uploading' },
      { filename: 'bad.pdf', status: 'error' },
    ]
    expect(submission('', [files[0]!])).toEqual({ text: '[Folder: /a]', files: [] })
    const out = submission('hi', files)
    expect(out.text).toBe('hi\n\n[Folder: /a\n/b]')
    expect(out.files.map((f) => f.filename)).toEqual(['x.txt'])
  })

  it('adds the same folder or Docs document once', () => {
    const doc: ComposerFile = { filename: 'Doc', file_id: 'd1', status: 'uploaded' }
    const dir: ComposerFile = { filename: 'a', folder_path: '/a', type: 'folder', status: 'uploaded' }
    expect(addUnique(addUnique([], [doc, dir]), [doc, dir, { ...doc, file_id: 'd2' }])).toHaveLength(3)
  })

  it.each([
    ['report.pdf', 'PDF'],
    ['Makefile', null],
    ['.bashrc', null],
  ])('the tile of %s shows the badge %s', (filename, badge) => expect(extensionBadge({ filename, status: 'uploaded' })).toBe(badge))
})

describe('path picker', () => {
  const entries: FsEntry[] = [
    { name: 'src', path: '/p/src', is_dir: true },
    { name: 'README.md', path: '/p/README.md', is_dir: false },
  ]

  it('opens on "@" and the non-space text after it, up to the caret', () => {
    expect(mentionAt('see @', 5)).toEqual({ start: 4, query: '' })
    expect(mentionAt('see', 3)).toBeNull()
    expect(mentionAt('see @sr', 7)).toEqual({ start: 4, query: 'sr' })
    expect(mentionAt('see @sr x', 9)).toBeNull()
  })

  it('a later pick replaces the path the previous pick inserted', () => {
    const first = insertPath('see @x', 4, 6, '/p')
    expect(first).toEqual({ text: 'see /p ', caret: 7, range: [4, 7] })
    const second = insertPath(first.text, ...first.range, '/p/src')
    expect(second.text).toBe('see /p/src ')
  })

  it.each([
    ['/home/ann', '/home'],
    ['/home', '/'],
    ['/', '/'],
  ])('goes up from %s to %s', (from, to) => expect(parentPath(from)).toBe(to))

  it('lists ".." below the top and filters by the query', () => {
    expect(pickerRows('/p', entries, 'READ')).toEqual(['..', entries[1]])
    expect(pickerRows(null, entries, '')).toEqual(entries)
    // the list of allowed folders is a way up too
    expect(pickerRows('', entries, '')[0]).toBe('..')
  })

  it.each([
    ['the parent the answer gives', { path: '/ws/src', parent: '/ws' }, '/ws'],
    ['an allowed folder among several: their list', { path: '/ws', parent: '' }, ''],
    ['the only allowed folder: none', { path: '/ws', parent: null }, null],
    ['an answer without parent: the folder above', { path: '/home/ann' }, '/home'],
    ['an answer without parent at the top', { path: '/' }, null],
  ])('way up from %s', (_name, answer, want) => expect(upTarget(answer)).toBe(want))

  it.each([
    ['ArrowDown', 2, { kind: 'move', to: 0 }],
    ['ArrowUp', 0, { kind: 'move', to: 2 }],
    ['Enter', 0, { kind: 'up' }],
    ['Enter', 1, { kind: 'select', path: '/p/src', open: true }],
    ['Enter', 2, { kind: 'select', path: '/p/README.md', open: false }],
    ['Tab', 1, { kind: 'open', path: '/p/src' }],
    ['ArrowRight', 2, { kind: 'none' }],
    ['ArrowLeft', 1, { kind: 'up' }],
    ['Escape', 1, { kind: 'close' }],
    ['a', 1, null],
  ])('%s on row %i', (key, row, action) => expect(pickerKey(key, pickerRows('/p', entries, ''), row)).toEqual(action))
})

describe('contexts label', () => {
  it.each([
    [[], null],
    [['Design'], 'Design'],
    [['Design', 'Brand', 'Legal'], 'Design +2'],
  ])('%j gives %s', (names, want) => expect(contextsLabel(names)).toBe(want))
})

describe('model menu', () => {
  it.each([
    ['claude-4.6-opus', { family: 'opus', version: 4.6, versionLabel: '4.6' }],
    ['claude-opus-4-6', { family: 'opus', version: 4.6, versionLabel: '4.6' }],
    ['claude-sonnet-5', { family: 'sonnet', version: 5, versionLabel: '5' }],
    ['claude-haiku-4-5-20251001', null],
    ['gpt-4o', null],
  ])('reads %s', (text, want) => expect(parseModelFamily(text)).toEqual(want))

  it.each([
    ['claude-opus-4-6', 'Opus 4.6'],
    ['Claude Sonnet 4.6', 'Sonnet 4.6'],
    ['GPT 4o', '4o'],
    ['local-model', 'local-model'],
  ])('labels %s as %s', (name, label) => expect(modelShortLabel(name)).toBe(label))

  it.each([
    ['claude-opus-4', 'Most capable, deep reasoning'],
    ['gpt-4o-mini', 'Strong reasoning, broad knowledge'],
    ['o3-pro', 'Reasoning-tuned'],
    ['my-model', 'acme'],
  ])('describes %s', (id, text) => expect(modelDescription({ id, name: id, provider: 'acme' })).toBe(text))

  it('orders by provider, family and newest version, then the settings order', () => {
    const m = (id: string, provider: string) => ({ id, name: id, provider })
    const sorted = sortModels([
      m('grok', 'xai'),
      m('claude-haiku-4-5-20251001', 'anthropic'),
      m('gpt-4o', 'OpenAI'),
      m('claude-haiku-4-5', 'anthropic'),
      m('claude-sonnet-5', 'anthropic'),
      m('claude-4.6-opus', 'Anthropic'),
      m('claude-opus-4-8', 'anthropic'),
      m('glm', 'zhipu'),
    ])
    expect(sorted.map((x) => x.id)).toEqual(['claude-opus-4-8', 'claude-4.6-opus', 'claude-sonnet-5', 'claude-haiku-4-5', 'claude-haiku-4-5-20251001', 'gpt-4o', 'glm', 'grok'])
  })

  describe('favourites', () => {
    beforeEach(() => localStorage.clear())
    it.each([['not json'], ['{"a":1}'], ['["a", 3, "b"]']])('reads %s safely', (raw) => {
      localStorage.setItem(FAVORITES_KEY, raw)
      expect(readFavorites()).toEqual(raw.startsWith('[') ? ['a', 'b'] : [])
    })
    it('toggles and writes at once', () => {
      const on = toggleFavorite([], 'm1')
      expect(JSON.parse(localStorage.getItem(FAVORITES_KEY)!)).toEqual(['m1'])
      expect(toggleFavorite(on, 'm1')).toEqual([])
    })
  })
})
