import '@testing-library/jest-dom/vitest'
import { cleanup, configure } from '@testing-library/react'
import { afterAll, afterEach, beforeAll } from 'vitest'
import { loadDictionary } from '@/i18n/i18n'
import { server } from './server'

// jsdom lays nothing out and has no element scrolling; views that follow a stream call it.
Element.prototype.scrollTo ??= function scrollTo() {}

// Lazily loaded pages can take more than the default second on a busy machine.
configure({ asyncUtilTimeout: 5000 })

beforeAll(async () => {
  server.listen({ onUnhandledRequest: 'error' })
  // pages render their texts at once, as they do after the start-up load
  await Promise.all([loadDictionary('en'), loadDictionary('fr')])
})
afterEach(() => {
  cleanup()
  server.resetHandlers()
  delete window.__WYK__
})
afterAll(() => server.close())
