import { barSurface, cardSurface } from './shell'

describe('cardSurface', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', 'bg-background'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0', 'bg-background'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'bg-background/85 backdrop-blur-xl'],
  ])("the utility windows' cards are opaque where the web view cannot blur the desktop: %s", (ua, surface) => {
    expect(cardSurface(ua)).toBe(surface)
    expect(barSurface(ua)).toBe(surface === 'bg-background' ? 'bg-background' : 'bg-background/95')
  })
})
