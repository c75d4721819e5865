import { createRoot } from 'react-dom/client'
import './index.css'
import { windowModeFromHash } from './windowMode'

const mode = windowModeFromHash(window.location.hash)
createRoot(document.getElementById('root')!).render(
  <div data-window-mode={mode} className="p-4">
    WYK window mode: {mode}
  </div>,
)
