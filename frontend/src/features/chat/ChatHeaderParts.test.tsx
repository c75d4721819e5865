import { screen } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { renderWithApp } from '@/test/render'
import { SourcesMenu } from './ChatHeaderParts'

describe('the header source count', () => {
  it.each([
    ['en', ['Launch notes'], '1 source'],
    ['en', ['a', 'b', 'c'], '3 sources'],
    ['fr', ['Launch notes'], '1 source'],
    ['fr', ['a', 'b'], '2 sources'],
  ] as const)('%s with %j reads %s', async (locale, sources, text) => {
    renderWithApp(<SourcesMenu sources={sources} />, { locale })
    expect(await screen.findByTestId('chat-sources')).toHaveTextContent(new RegExp(`^\\s*${text}$`))
  })
})
