import { render, screen } from '@testing-library/react'
import { isPrimaryModifier, modifierShortcut, useModifierKeyLabel } from './platform'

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

  it.each([
    ['⌘', 'K', '⌘K'],
    ['Ctrl', 'K', 'Ctrl K'],
    [undefined, 'J', 'J'],
  ])('modifierShortcut(%s, %s) reads %s', (symbol, key, expected) => {
    expect(modifierShortcut(symbol, key)).toBe(expected)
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
})
