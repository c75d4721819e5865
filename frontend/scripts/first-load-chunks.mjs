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
// Each language's text files go into one chunk: a window loads all of a language's files at once.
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
export function chunkNameFor(id, reach, windowModules, windowOf = {}) {
  const texts = /[\\/]texts\.(\w+)\.ts$/.exec(id)
  if (texts) return `texts-${texts[1]}`
  // the bundler's preload helper, which every window's lazy imports use, goes with the code all windows share
  if (/preload-helper/.test(id)) return `load-${[...reach.keys()].filter((name) => !(name in windowOf)).join('.')}`
  if (windowModules.has(id)) return null
  const windows = [...reach]
    .filter(([name, ids]) => ids.has(id) && !(name in windowOf && reach.get(windowOf[name])?.has(id)))
    .map(([name]) => name)
  return windows.length ? `load-${windows.join('.')}` : null
}

/** The code-splitting group of the real build, from the first pass's `reach`. */
export function firstLoadGroup(reach, windows, windowOf = {}) {
  const windowModules = new Set(Object.values(windows))
  return {
    name: (id) => chunkNameFor(id, reach, windowModules, windowOf),
    // a module's imports are loaded by at least the same windows, so they land in their own groups
    includeDependenciesRecursively: false,
  }
}
