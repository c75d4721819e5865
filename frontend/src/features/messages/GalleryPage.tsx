// Development gallery: every tool state and result form from fixtures, the side panels, and the long
// code answer the render benchmark measures (?bench=code200).
import { useEffect, useState } from 'react'
import { useSearchParams } from 'react-router'
import { backendBaseUrl } from '@/lib/api'
import { CanvasPanel } from './CanvasPanel'
import type { CanvasView } from './canvas'
import { codeBlocks, galleryApprovals, galleryMessages } from './fixtures'
import { MessageView } from './MessageView'
import { PreviewPanel } from './PreviewPanel'
import { ToolOutputView } from './ToolViews'

// An agent's page that tries to run and to load from outside: the canvas draws it and does neither.
const PAGE =
  '<!DOCTYPE html><html><body style="font-family:sans-serif;background:#0f1117;color:#e4e4e7"><h1 id="t">Agent page</h1>' +
  '<img id="pixel" alt="pixel" src="http://127.0.0.1:9/pixel.png"><script>document.getElementById("t").textContent = "Agent page (script ran)"</script></body></html>'
const SLIDES: CanvasView = {
  isOpen: true,
  type: 'slides',
  title: 'Quarterly review',
  slides: [
    { title: 'Results <b>Q3</b>', content: '<p>Revenue up.</p><ul><li>One</li><li>Two</li></ul>', layout: 'centered' },
    { title: 'Split', content: '<p>Left</p><p>Right</p>', layout: 'split' },
  ],
  currentSlide: 0,
}

/**
 * How many of `total` items to render: `first` at once, then `step` more in each following frame, so
 * that items further down are added after the first paint and no frame renders them all.
 */
function useRevealed(total: number, first: number, step: number): number {
  const [shown, setShown] = useState(Math.min(first, total))
  useEffect(() => {
    if (shown >= total) return
    const frame = requestAnimationFrame(() => setShown((n) => Math.min(total, n + step)))
    return () => cancelAnimationFrame(frame)
  }, [shown, total, step])
  return Math.min(shown, total)
}

const BENCH_BLOCKS = codeBlocks(200)

export default function GalleryPage() {
  const [params] = useSearchParams()
  const bench = params.get('bench')
  const [events, setEvents] = useState<string[]>([])
  const [preview, setPreview] = useState<string | null>(null)
  const [canvas, setCanvas] = useState<CanvasView>({ isOpen: false })
  const log = (e: string) => setEvents((l) => [...l, e])
  const blocks = useRevealed(bench === 'code200' ? BENCH_BLOCKS.length : 0, 12, 4)
  const messages = useRevealed(bench === 'code200' ? 0 : galleryMessages.length, 3, 1)

  if (bench === 'code200') {
    return (
      <div className="h-full overflow-auto p-4" data-testid="gallery-bench">
        {BENCH_BLOCKS.slice(0, blocks).map((b, i) => (
          <div key={i} className="mb-2">
            <ToolOutputView output={b.code} toolName={b.lang === 'json' ? 'read_file' : b.lang} isError={false} />
          </div>
        ))}
      </div>
    )
  }

  return (
    <div className="flex h-full min-h-0">
      <div className="min-w-0 flex-1 overflow-auto p-6" data-testid="gallery">
        <div className="mb-4 flex flex-wrap gap-2 text-sm">
          <button type="button" className="rounded border px-2 py-1" onClick={() => setPreview(`${backendBaseUrl()}/api/documents/preview/gallery-report.html?root=documents`)}>
            Open preview
          </button>
          <button type="button" className="rounded border px-2 py-1" onClick={() => setCanvas({ isOpen: true, type: 'html', title: 'Agent page', content: PAGE })}>
            Open canvas
          </button>
          <button type="button" className="rounded border px-2 py-1" onClick={() => setCanvas(SLIDES)}>
            Open slides
          </button>
        </div>
        <div className="mx-auto max-w-3xl stack-6">
          {galleryMessages.slice(0, messages).map((m, i) => (
            <MessageView
              key={m.id}
              message={m}
              isLastAssistant={i === 2}
              pendingApprovals={galleryApprovals}
              onEdit={(id, t) => log(`edit ${id} ${t}`)}
              onApproveTerminal={(id) => {
                log(`approve ${id}`)
                return true
              }}
              onRejectTerminal={(id) => {
                log(`reject ${id}`)
                return true
              }}
              onSubmitUserInput={(id, answer) => log(`answer ${id} ${answer}`)}
              onChoiceClick={(c) => log(`choice ${c}`)}
              onOpenArtifact={setPreview}
            />
          ))}
        </div>
        <pre data-testid="gallery-events" className="mt-6 text-xs text-muted-foreground">
          {events.join('\n')}
        </pre>
      </div>
      {preview && <PreviewPanel url={preview} onClose={() => setPreview(null)} />}
      {canvas.isOpen && <CanvasPanel state={canvas} onClose={() => setCanvas({ isOpen: false })} onNavigate={(i) => setCanvas((c) => ({ ...c, currentSlide: i }))} />}
    </div>
  )
}
