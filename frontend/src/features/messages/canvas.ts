// The documents the canvas frame shows: an agent page, a placeholder, or one slide of a deck; and the
// canvas a message carries.
import type { ChatMessage } from './messages'

export interface CanvasSlide {
  title: string
  content: string
  layout?: string
}

export interface CanvasView {
  isOpen: boolean
  type?: 'html' | 'slides'
  title?: string
  content?: string
  slides?: CanvasSlide[]
  currentSlide?: number
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;')
}

export const slideLayouts: Record<string, string> = {
  default: 'text-align: left;',
  centered: 'display: flex; flex-direction: column; align-items: center; justify-content: center; text-align: center;',
  split: 'display: grid; grid-template-columns: 1fr 1fr; gap: 2rem;',
}

const SLIDE_CSS = `*{margin:0;padding:0;box-sizing:border-box}
body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;padding:3rem;min-height:100vh;background:#0f1117;color:#e4e4e7;LAYOUT}
h1{font-size:2.5rem;color:#a78bfa;margin-bottom:1.5rem}
h2{font-size:1.8rem;color:#c4b5fd;margin-bottom:1rem}
p{font-size:1.1rem;line-height:1.7;margin-bottom:1rem}
ul,ol{padding-left:1.5rem;margin-bottom:1rem}
li{margin-bottom:0.5rem}
code{background:#1e1e2e;padding:0.2em 0.4em;border-radius:4px;font-size:0.9em}
pre{background:#1e1e2e;padding:1rem;border-radius:8px;overflow-x:auto;margin-bottom:1rem}
table{border-collapse:collapse;width:100%;margin-bottom:1rem}
th,td{border:1px solid #374151;padding:0.75rem;text-align:left}
th{background:#1e1e2e}
img{max-width:100%;border-radius:8px}`

/** `emptyText` is what a deck with no slide shows. */
export function renderSlideDocument(slides: readonly CanvasSlide[], index: number, emptyText = 'No slides yet.'): string {
  if (slides.length === 0) return `<p>${escapeHtml(emptyText)}</p>`
  const slide = slides[index] ?? slides[0]
  const layout = slideLayouts[slide.layout ?? 'default'] ?? slideLayouts.default
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><style>${SLIDE_CSS.replace('LAYOUT', layout)}</style></head><body><h1>${escapeHtml(slide.title ?? '')}</h1>${slide.content ?? ''}</body></html>`
}

/** The page a canvas without content shows, saying `text` in the middle. */
export const emptyCanvas = (text: string) =>
  `<!DOCTYPE html><html><head><meta charset="utf-8"></head><body style="margin:0;height:100vh;display:flex;align-items:center;justify-content:center;background:#0f1117;color:#6b7280;font-family:system-ui,sans-serif">${escapeHtml(text)}</body></html>`

export const EMPTY_CANVAS = emptyCanvas('No content yet.')

/** `emptyText` is what a deck with no slide shows, `noContent` what a page without content says. */
export function canvasDocument(state: CanvasView, emptyText?: string, noContent?: string): string {
  if (state.type === 'slides') return renderSlideDocument(state.slides ?? [], state.currentSlide ?? 0, emptyText)
  if (state.content) return state.content
  return noContent === undefined ? EMPTY_CANVAS : emptyCanvas(noContent)
}

/** The slide index after a step, held to the deck. */
export const stepSlide = (index: number, delta: number, count: number) => Math.max(0, Math.min(count - 1, index + delta))

const CANVAS_MARKER = /🎨CANVAS:([^🎨]+)🎨/u

const asObject = (v: unknown): Record<string, unknown> | undefined => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined)

/** The canvas a text's first canvas marker describes (none for "closed" or a marker that does not parse). */
function canvasOfMarker(text: string): Record<string, unknown> | undefined {
  const inside = CANVAS_MARKER.exec(text)?.[1]
  if (inside === undefined || inside.trim() === 'closed') return undefined
  try {
    return asObject(JSON.parse(inside))
  } catch {
    return undefined
  }
}

/**
 * The canvas a message carries: its first canvas data part or canvas marker, in the order of its parts.
 * It is shown only when the user opens it: what a model wrote never opens a panel by itself.
 */
export function messageCanvas(message: ChatMessage): Record<string, unknown> | undefined {
  for (const part of message.parts) {
    if (part.type === 'data-canvas') {
      const data = asObject((part as { data?: unknown }).data)
      if (data) return data
    } else if (part.type === 'text') {
      const text = (part as { text: string }).text
      if (text.includes('🎨CANVAS:')) {
        const canvas = canvasOfMarker(text)
        if (canvas) return canvas
      }
    }
  }
  return undefined
}

