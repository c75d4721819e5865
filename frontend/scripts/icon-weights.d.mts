import type { Plugin } from 'vite'

export const DROPPED_WEIGHTS: string[]
export function dropWeights(code: string, id?: string): string
export function askingForDroppedWeights(dir: string): string[]
export function iconWeights(srcDir: string): Plugin
