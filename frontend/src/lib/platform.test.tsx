import { render, screen } from '@testing-library/react'
import { cardSurface, isPrimaryModifier, useModifierKeyLabel } from './platform'

function setPlatform(value: string) {
  Object.defineProperty(navigator, 'platform', { value, configurable: true })
}

afterEach(() => setPlatform('Linux x86_64'))

describe('platform', () => {
  it.each([
    ['Win32', { ctrlKey: true, metaKey: false }, true],
    ['Win32', { ctrlKey: true, metaKey: true }, false],
    ['Win32', { ctrlKey: false, metaKey: true }, false],
    ['MacIntel', { ctrlKey: false, metaKey: true }, true],
    ['MacIntel', { ctrlKey: true, metaKey: true }, false],
  ])('isPrimaryModifier on %s %o', (platform, mods, expected) => {
    setPlatform(platform)
    expect(isPrimaryModifier(mods)).toBe(expected)
  })

  it('useModifierKeyLabel gives nothing on the first render, then the label', () => {
    setPlatform('Win32')
    const renders: Array<string | undefined> = []
    function Probe() {
      const label = useModifierKeyLabel()
      renders.push(label)
      return <span data-testid="l">{label}</span>
    }
    render(<Probe />)
    expect(renders[0]).toBeUndefined()
    expect(screen.getByTestId('l')).toHaveTextContent('Ctrl')
  })

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', 'bg-background'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0', 'bg-background'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'bg-background/85 backdrop-blur-xl'],
  ])('the utility windows\' cards are opaque where the web view cannot blur the desktop: %s', (ua, surface) => {
    expect(cardSurface(ua)).toBe(surface)
  })
})
