import { chunkNameFor, startModules, startTextStems } from './first-load-chunks.mjs'

// The automatic chunking's output: the entry loads two windows; both use a shared chunk that imports
// the entry's; the main window's page loads lazily and shares a chunk with the card.
const chunks = [
  { fileName: 'index.js', isEntry: true, facadeModuleId: '/s/main.tsx', moduleIds: ['/s/main.tsx', '/n/react.js'], imports: [] },
  { fileName: 'main.js', isEntry: false, facadeModuleId: '/s/windows/main.tsx', moduleIds: ['/s/windows/main.tsx', '/s/Frame.tsx'], imports: ['shared.js', 'index.js'] },
  { fileName: 'card.js', isEntry: false, facadeModuleId: '/s/windows/card.tsx', moduleIds: ['/s/windows/card.tsx'], imports: ['shared.js', 'cardPage.js'] },
  { fileName: 'shared.js', isEntry: false, facadeModuleId: null, moduleIds: ['/s/button.tsx'], imports: ['index.js'] },
  { fileName: 'cardPage.js', isEntry: false, facadeModuleId: null, moduleIds: ['/s/list.tsx'], imports: [] },
  { fileName: 'Page.js', isEntry: false, facadeModuleId: '/s/Page.tsx', moduleIds: ['/s/Page.tsx'], imports: ['cardPage.js', 'shared.js'] },
]
const windows = { main: '/s/windows/main.tsx', card: '/s/windows/card.tsx' }

describe('first-load chunks', () => {
  const reach = startModules(chunks, windows)

  it("takes a window's chunk with the chunks it imports, without the entry's or a page's", () => {
    expect([...reach.get('main')].sort()).toEqual(['/s/Frame.tsx', '/s/button.tsx', '/s/windows/main.tsx'])
    expect([...reach.get('card')].sort()).toEqual(['/s/button.tsx', '/s/list.tsx', '/s/windows/card.tsx'])
  })

  it.each([
    ['a module both windows load', '/s/button.tsx', 'load-main.card'],
    ['a module one window loads (a lazy page shares it)', '/s/list.tsx', 'load-card'],
    ['a module of the main window alone', '/s/Frame.tsx', 'load-main'],
    ['a window module itself (stays its own chunk)', '/s/windows/main.tsx', null],
    ['a page', '/s/Page.tsx', null],
    ["the entry's module", '/n/react.js', null],
    ['an English text file', '/s/features/a/texts.en.ts', 'texts-en'],
    ['a French text file', '/s/i18n/texts.fr.ts', 'texts-fr'],
  ])('%s', (_, id, name) => {
    expect(chunkNameFor(id, reach, new Set(Object.values(windows)))).toBe(name)
  })

  it("groups a later part's modules apart only where its window did not load them at start", () => {
    const later = new Map([...reach, ['card-later', new Set(['/s/windows/later.tsx', '/s/Frame.tsx', '/s/button.tsx', '/s/list.tsx', '/s/only-later.tsx'])]])
    const own = new Set([...Object.values(windows), '/s/windows/later.tsx'])
    const name = (id) => chunkNameFor(id, later, own, { 'card-later': 'card' })
    // what the main window loads at start and the part needs: not the whole of "load-main"
    expect(name('/s/Frame.tsx')).toBe('load-main.card-later')
    // the card already has these from its start
    expect(name('/s/button.tsx')).toBe('load-main.card')
    expect(name('/s/list.tsx')).toBe('load-card')
    expect(name('/s/only-later.tsx')).toBe('load-card-later')
    expect(name('/s/windows/later.tsx')).toBe(null)
  })

  it("keeps in the start texts only the files whose sections the start-up code names", () => {
    const code = new Map([
      ['/s/Frame.tsx', "t('frame.title'); t(`status.${x}`)"],
      ['/s/button.tsx', 'const label = "common.ok"'],
      ['/s/Page.tsx', "t('settings.title')"],
    ])
    const files = {
      '/s/i18n/texts.en.ts': 'export const en = {\n  common: {\n    ok: "OK",\n  },\n}',
      '/s/features/frame/texts.en.ts': 'export const en = {\n  frame: {\n    title: "T",\n  },\n  status: {\n    up: "Up",\n  },\n}',
      '/s/features/settings/texts.en.ts': 'export const en = {\n  settings: {\n    title: "S",\n    frame: { x: "nested, not a section" },\n  },\n}',
    }
    const stems = startTextStems(reach, code, files)
    expect([...stems].sort()).toEqual(['/s/features/frame/texts', '/s/i18n/texts'])
    const own = new Set(Object.values(windows))
    expect(chunkNameFor('/s/features/frame/texts.fr.ts', reach, own, {}, stems)).toBe('texts-fr')
    expect(chunkNameFor('/s/features/settings/texts.en.ts', reach, own, {}, stems)).toBe('texts-en-later')
  })

  it('fails when a window has no chunk of its own', () => {
    expect(() => startModules(chunks, { ...windows, lost: '/s/windows/lost.tsx' })).toThrow(/lost\.tsx/)
  })
})
