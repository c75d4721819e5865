export interface BuiltChunk {
  fileName: string
  moduleIds: string[]
  imports: string[]
  facadeModuleId: string | null
  isEntry: boolean
}
export function startModules(chunks: BuiltChunk[], windows: Record<string, string>): Map<string, Set<string>>
export function chunkNameFor(
  id: string,
  reach: Map<string, Set<string>>,
  windowModules: Set<string>,
  windowOf?: Record<string, string>,
  startTexts?: Set<string> | null,
): string | null
export function textStem(path: string): string
export function startTextStems(
  reach: Map<string, Set<string>>,
  moduleCode: Map<string, string>,
  englishFiles: Record<string, string>,
): Set<string>
export function firstLoadGroup(
  reach: Map<string, Set<string>>,
  windows: Record<string, string>,
  windowOf?: Record<string, string>,
  startTexts?: Set<string> | null,
): { name: (id: string) => string | null; includeDependenciesRecursively: boolean }
