import { screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useUIContext } from '@/features/chat'
import { resetBackendClientForTests } from '@/lib/api'
import { cloudHandlers, ShellFrame } from '@/test/cloud'
import { renderWithApp } from '@/test/render'
import { server } from '@/test/server'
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
    await userEvent.click(await screen.findByRole('button', { name: 'open artifact' }, { timeout: 5000 }))
    await waitFor(() => expect(document.querySelector('[data-slot="preview-panel"]')).not.toBeNull())
    await userEvent.click(screen.getByRole('button', { name: 'open canvas' }))
    await waitFor(() => expect(document.querySelector('[data-slot="canvas-panel"]')).not.toBeNull())
    await userEvent.click(screen.getByRole('button', { name: 'canvas.close' }))
    expect(document.querySelector('[data-slot="canvas-panel"]')).toBeNull()
  })
})
