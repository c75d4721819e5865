// What the other areas use of the memory area: the centre (dialog and embedded), what a "memory_updated"
// event refreshes, and the worker memory of one category (the chat reads "computer").
export { MemoryCenter } from './MemoryCenter'
export { MemoryCenterDialog } from './MemoryCenterDialog'
export { refreshOnMemoryUpdated, useWorkerMemory } from './hooks'
export type { MemoryItem } from './api'
