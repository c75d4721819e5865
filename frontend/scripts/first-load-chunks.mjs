// Chunking for the first loads: the code a window runs before its first page shows is kept in a few
// large chunks instead of one small chunk per combination of pages that share it (each chunk is
// compressed alone, so many small ones weigh more and cost a request each).
//
// The build runs twice. A first pass in memory, with the automatic chunking, tells which modules each
// window loads at start (after tree shaking, so a feature's index.ts does not drag in what the window
// never uses). The real build then puts such a module into the chunk of the set of windows that load
// it: "load-main" for the main window alone, "load-main.quick-chat" for code both need, and so on. A
// window loads only chunks of sets it belongs to, so it never loads code it did not load before.
// Everything else (pages, libraries loaded on use, the page's entry) keeps the automatic chunking.
// Each language's text files go into two chunks: "texts-<lang>" with the files whose sections the
// windows' start-up code names (loaded before the first page shows), "texts-<lang>-later" with the
// rest (loaded right after, and awaited by the lazily loaded pages).
//
// A part a window loads after its first paint (the quick-chat bar's chat runtime) is chunked like a
// window too, for the modules its own window did not load at start: "load-main.quick-chat-runtime" holds
// what the main window loads at start and the part needs, so the part never pulls in "load-main".

/**
 * Each window's start-up modules from a build's output chunks (`fileName`, `moduleIds`, `imports`,
 * `facadeModuleId`), given the windows' modules by name (absolute ids): the modules of the window's
 * chunk and of every chunk it imports statically. The page's entry chunk counts for none (every
 * window loads it), so its modules are left out.
 */
export function startModules(chunks, windows) {
  const byFile = new Map(chunks.map((c) => [c.fileName, c]))
  const entryFiles = new Set(chunks.filter((c) => c.isEntry).map((c) => c.fileName))
  const reach = new Map()
  for (const [name, module] of Object.entries(windows)) {
    const start = chunks.find((c) => c.facadeModuleId === module)
    if (!start) throw new Error(`no chunk has the window module ${module}`)
    const modules = new Set()
    const seen = new Set()
    const stack = [start.fileName]
    while (stack.length) {
      const file = stack.pop()
      if (seen.has(file) || entryFiles.has(file)) continue
      seen.add(file)
      const chunk = byFile.get(file)
      if (!chunk) continue
      for (const id of chunk.moduleIds) modules.add(id)
      stack.push(...chunk.imports)
    }
    reach.set(name, modules)
  }
  return reach
}

/**
 * The chunk name for module `id`, or null for the automatic chunking. `reach` maps each window name
 * (in budget order) and each later part to its modules; `windowModules` are the windows' and parts'
 * own modules, which stay chunks of their own (loaded by name). `windowOf` maps a later part to its
 * window: the part counts only for modules that window does not load at start.
 */
export function chunkNameFor(id, reach, windowModules, windowOf = {}, startTexts = null) {
  const texts = /[\\/]texts\.(\w+)\.ts$/.exec(id)
  if (texts) return startTexts === null || startTexts.has(textStem(id)) ? `texts-${texts[1]}` : `texts-${texts[1]}-later`
  // the bundler's preload helper, which every window's lazy imports use, goes with the code all windows share
  if (/preload-helper/.test(id)) return `load-${[...reach.keys()].filter((name) => !(name in windowOf)).join('.')}`
  if (windowModules.has(id)) return null
  const windows = [...reach]
    .filter(([name, ids]) => ids.has(id) && !(name in windowOf && reach.get(windowOf[name])?.has(id)))
    .map(([name]) => name)
  return windows.length ? `load-${windows.join('.')}` : null
}

/** A text file's path without its language: ".../features/chat/texts.en.ts" → ".../features/chat/texts". */
export function textStem(path) {
  return path.replace(/\.\w+\.ts$/, '')
}

/**
 * The text files the windows need before their first page shows, as stems: each English file holding a section
 * whose name starts a quoted key ("chat.send", `chat.${x}`) in the code of a start-up module.
 * `moduleCode` maps a module id to its code; `englishFiles` maps each English file's absolute path to
 * its source (a section is a key at the object's first level: two spaces of indent).
 */
export function startTextStems(reach, moduleCode, englishFiles) {
  const sectionsOf = new Map()
  for (const [file, source] of Object.entries(englishFiles)) {
    for (const [, section] of source.matchAll(/^ {2}(\w+): \{/gm)) sectionsOf.set(section, [...(sectionsOf.get(section) ?? []), file])
  }
  const stems = new Set()
  const read = new Set()
  for (const modules of reach.values()) {
    for (const id of modules) {
      if (read.has(id)) continue
      read.add(id)
      for (const [, section] of (moduleCode.get(id) ?? '').matchAll(/['"`](\w+)\./g)) {
        for (const file of sectionsOf.get(section) ?? []) stems.add(textStem(file))
      }
    }
  }
  return stems
}

/** The code-splitting group of the real build, from the first pass's `reach` (and the start texts). */
export function firstLoadGroup(reach, windows, windowOf = {}, startTexts = null) {
  const windowModules = new Set(Object.values(windows))
  return {
    name: (id) => chunkNameFor(id, reach, windowModules, windowOf, startTexts),
    // a module's imports are loaded by at least the same windows, so they land in their own groups
    includeDependenciesRecursively: false,
  }
}
