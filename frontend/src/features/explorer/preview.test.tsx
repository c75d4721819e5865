import { screen } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { describe, expect, it } from 'vitest'
import { renderWithApp } from '@/test/render'
import { BACKEND, server } from '@/test/server'
import { PreviewPanel } from './entries'

describe('explorer preview frames', () => {
  it.each([
    ['an office document shows without scripts', { root: 'documents', path: 'report.docx' }, 'explorer.files.documentPreview', ''],
    ['a slide deck runs its scripts in an opaque origin', { root: 'slides', path: 'deck.html' }, 'explorer.files.slidesPreview', 'allow-scripts'],
  ])('%s', async (_, preview, title, sandbox) => {
    server.use(http.post(`${BACKEND}/api/link-token`, () => HttpResponse.json({ token: 'lt', expires_at: 0 })))
    renderWithApp(<PreviewPanel preview={preview} onClose={() => {}} />, { locale: 'keys' })
    const frame = await screen.findByTitle(title)
    expect(frame.getAttribute('src')).toContain('token=lt')
    expect(frame.getAttribute('sandbox')).toBe(sandbox)
  })
})
