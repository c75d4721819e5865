import { fireEvent, render, screen } from '@testing-library/react'
import { NavigationContext } from '@/lib/navigation'
import { isAppPath, MarkdownContent } from './markdown'

describe('links to pages of the interface', () => {
  it.each([
    ['/settings/keys/', true],
    ['/settings', true],
    ['/chat/?c=conv_1', true],
    ['/settingsx', false],
    ['/home/ann/notes.md', false],
    ['//evil.example/settings/', false],
    ['https://example.com/settings/', false],
  ])('%s is a page: %s', (href, page) => {
    expect(isAppPath(href)).toBe(page)
  })

  it('follows a page link in the window and leaves a site link to a new one', () => {
    const navigate = vi.fn()
    render(
      <NavigationContext.Provider value={{ pathname: '/chat/', navigate }}>
        <MarkdownContent content={'Add a key in [Settings → Keys](/settings/keys/) or read [the guide](https://example.com/guide).'} />
      </NavigationContext.Provider>,
    )
    const page = screen.getByRole('link', { name: 'Settings → Keys' })
    expect(page).not.toHaveAttribute('target')
    expect(fireEvent.click(page)).toBe(false)
    expect(navigate).toHaveBeenCalledWith('/settings/keys/')
    expect(screen.getByRole('link', { name: 'the guide' })).toHaveAttribute('target', '_blank')
  })
})
