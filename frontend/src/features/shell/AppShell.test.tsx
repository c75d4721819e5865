import { fireEvent, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useUIContext } from '@/features/chat'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { renderWithApp } from '@/test/render'
import { server } from '@/test/server'
import { ws } from 'msw'
import { AppShell } from './AppShell'

function OpenPanels() {
  const ui = useUIContext()
  return (
    <>
      <button
        type="button"
        onClick={() => {
          ui.setArtifactUrl('https://example.test/report.html')
          ui.setIsArtifactOpen(true)
        }}
      >
        open artifact
      </button>
      <button type="button" onClick={() => ui.setCanvasOpen(true)}>
        open canvas
      </button>
    </>
  )
}

beforeEach(() => resetBackendClientForTests())

describe('side panels', () => {
  it.each(['/docs/', '/recap', '/settings/profile/'])('an artifact or a canvas opened on %s shows beside that page, and closes', async (route) => {
    server.use(...cloudHandlers({ conversations: [] }))
    renderWithApp(
      <AppShell>
        <OpenPanels />
      </AppShell>,
      { route, locale: 'keys', frame: ShellFrame },
    )
    await userEvent.click(await screen.findByRole('button', { name: 'open artifact' }))
    await waitFor(() => expect(document.querySelector('[data-slot="preview-panel"]')).not.toBeNull())
    await userEvent.click(screen.getByRole('button', { name: 'open canvas' }))
    await waitFor(() => expect(document.querySelector('[data-slot="canvas-panel"]')).not.toBeNull())
    await userEvent.click(screen.getByRole('button', { name: 'canvas.close' }))
    expect(document.querySelector('[data-slot="canvas-panel"]')).toBeNull()
  })
})

describe('a canvas the agent draws', () => {
  it('is offered in a notice while the panel is closed, and opens only from its button', async () => {
    server.use(
      ws.link('ws://127.0.0.1:18741/ws').addEventListener('connection', ({ client }) => {
        client.send(JSON.stringify({ type: 'canvas_open', canvas_type: 'html', title: 'Busy page' }))
        client.send(JSON.stringify({ type: 'canvas_update', content: '<script>for(;;){}</script>' }))
      }),
      ...cloudHandlers({ conversations: [] }),
    )
    renderWithApp(<AppShell>page</AppShell>, { route: '/docs/', locale: 'keys', frame: ShellFrame })
    expect(await screen.findByText('chat.canvasReady')).toBeInTheDocument()
    expect(screen.getByText('Busy page')).toBeInTheDocument()
    expect(document.querySelector('[data-slot="canvas-panel"]')).toBeNull()
    // a click alone: the notice's own pointer handling needs what the test page lacks
    fireEvent.click(screen.getByRole('button', { name: 'chat.openCanvas' }))
    await waitFor(() => expect(document.querySelector('[data-slot="canvas-panel"]')).not.toBeNull())
  })
})

