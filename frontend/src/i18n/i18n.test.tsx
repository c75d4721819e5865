import { QueryClientProvider } from '@tanstack/react-query'
import { render, screen, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { createQueryClient } from '@/lib/queryClient'
import { BACKEND, server } from '@/test/server'
import { dictionaries, fillPlaceholders, I18nProvider, joinTexts, LanguageProvider, lookupText, resolveLocale, startLocale, textFiles, translate, useI18n } from './i18n'
import type { TextKey } from './texts'

function keysOf(node: unknown, prefix = ''): string[] {
  return Object.entries(node as Record<string, unknown>).flatMap(([name, value]) =>
    typeof value === 'string' ? [`${prefix}${name}`] : keysOf(value, `${prefix}${name}.`),
  )
}

function placeholdersOf(text: string): string[] {
  return [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort()
}

describe('dictionaries', () => {
  it('hold exactly the same keys in English and French', () => {
    expect(keysOf(dictionaries.fr)).toEqual(keysOf(dictionaries.en))
  })

  it('use the same placeholders in both languages', () => {
    for (const key of keysOf(dictionaries.en)) {
      expect([key, placeholdersOf(lookupText(dictionaries.fr, key))]).toEqual([key, placeholdersOf(lookupText(dictionaries.en, key))])
    }
  })

  it('have no empty texts', () => {
    for (const locale of ['en', 'fr'] as const) {
      for (const key of keysOf(dictionaries[locale])) expect(lookupText(dictionaries[locale], key).trim()).not.toBe('')
    }
  })
})

/** The keys of `t('…')` calls with a fixed key ("…" and `…` without placeholders too). */
function textKeysIn(source: string): string[] {
  return [...source.matchAll(/\bt\(\s*(?:'([^'\n]+)'|"([^"\n]+)"|`([^`$\n]+)`)/g)].map((m) => m[1] ?? m[2] ?? m[3])
}

const sources = import.meta.glob<string>(['/src/**/*.{ts,tsx}', '!/src/**/*.test.{ts,tsx}', '!/src/test/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
})

describe('keys the code looks up', () => {
  it('are read from t() calls with any quote, params or spacing', () => {
    const src = `t('a.b') t("c.d", { n }) t(\`e.f\`) t( 'g.h' ) t(\`x.\${y}\`) at('no.call') t(key)`
    expect(textKeysIn(src)).toEqual(['a.b', 'c.d', 'e.f', 'g.h'])
  })

  it('all exist in English and French', () => {
    const used = new Set(Object.values(sources).flatMap(textKeysIn))
    expect(used).toContain('sidebar.search')
    const missing = [...used].flatMap((key) =>
      (['en', 'fr'] as const).filter((l) => lookupText(dictionaries[l], key) === key).map((l) => `${l}: ${key}`),
    )
    expect(missing).toEqual([])
  })

  it('each area file pair is joined once; a section named twice is refused', () => {
    expect(Object.keys(textFiles).some((p) => p.endsWith('/features/layout/texts.fr.ts'))).toBe(true)
    const twice = { '/a/texts.en.ts': { en: { sidebar: {} } }, '/b/texts.en.ts': { en: { sidebar: {} } } }
    expect(() => joinTexts(twice, 'en')).toThrow('text section "sidebar" is named twice (/b/texts.en.ts)')
  })
})

describe('loading by language', () => {
  function Probe() {
    const { t, locale } = useI18n()
    return <p>{`${locale}:${t('sidebar.last7Days')}`}</p>
  }

  it('keeps the shown language until the chosen one has loaded, then switches', async () => {
    const fr = dictionaries.fr
    delete dictionaries.fr // a window that has shown English only so far
    try {
      render(
        <I18nProvider locale="fr">
          <Probe />
        </I18nProvider>,
      )
      expect(screen.getByText('en:Last 7 days')).toBeInTheDocument()
      expect(await screen.findByText('fr:7 derniers jours')).toBeInTheDocument()
    } finally {
      dictionaries.fr ??= fr
    }
  })

  it('a window starts in the language it showed last', async () => {
    localStorage.setItem('wyk.locale', 'fr')
    expect(startLocale()).toBe('fr')
    localStorage.removeItem('wyk.locale')
    expect(startLocale()).toBe(resolveLocale(undefined))
  })
})

describe('lookupText', () => {
  it.each([
    ['sidebar.last7Days', 'Last 7 days', '7 derniers jours'],
    ['welcome.playfulSubtitle.night.2', 'Burning the midnight oil?', 'Pensez à vous reposer'],
    ['sidebar', 'sidebar', 'sidebar'],
    ['sidebar.missingKey', 'sidebar.missingKey', 'sidebar.missingKey'],
    ['sidebar.today.more', 'sidebar.today.more', 'sidebar.today.more'],
    ['', '', ''],
    ['constructor', 'constructor', 'constructor'],
  ])('%s', (key, en, fr) => {
    expect(lookupText(dictionaries.en, key)).toBe(en)
    expect(lookupText(dictionaries.fr, key)).toBe(fr)
  })
})

describe('fillPlaceholders', () => {
  it.each([
    ['{{count}} msgs', undefined, '{{count}} msgs'],
    ['{{count}} msgs', {}, '{{count}} msgs'],
    ['{{count}} msgs', { count: 0 }, '0 msgs'],
    ['{{a}}-{{a}}-{{b}}', { a: false, b: null }, 'false-false-null'],
    ['{{a}} {{b}}', { a: '{{b}}', b: 'x' }, '{{b}} x'],
    ['{{ count }} {{count }}', { count: 1 }, '{{ count }} {{count }}'],
    ['{{x}}', { x: undefined }, '{{x}}'],
  ])('%s with %o', (text, params, expected) => {
    expect(fillPlaceholders(text, params as Record<string, unknown> | undefined)).toBe(expected)
  })
})

describe('translate', () => {
  // The singular form and the decimal sign as each language writes them, for every text with a count.
  it.each([
    ['en', 0, '0 items'],
    ['en', 1, '1 item'],
    ['en', 2, '2 items'],
    ['fr', 0, '0 élément'],
    ['fr', 1, '1 élément'],
    ['fr', 2, '2 éléments'],
    ['fr', 1.5, '1,5 élément'],
  ] as const)('%s %s', (locale, count, expected) => {
    expect(translate(dictionaries[locale], locale, 'notes.items', { count })).toBe(expected)
  })
  it('writes decimals with the language', () => {
    expect(translate(dictionaries.fr, 'fr', 'settings.lowMemoryDetected', { ram: 23.5 })).toBe('23,5 Go de RAM détectés — ')
    expect(translate(dictionaries.en, 'en', 'settings.lowMemoryDetected', { ram: 23.5 })).toBe('Detected 23.5 GB RAM — ')
  })
})

describe('resolveLocale', () => {
  const original = navigator.language
  afterEach(() => Object.defineProperty(navigator, 'language', { value: original, configurable: true }))
  it.each([
    ['fr', 'en-US', 'fr'],
    ['en', 'fr-FR', 'en'],
    ['system', 'fr-CA', 'fr'],
    ['system', 'de-DE', 'en'],
    ['FR', 'en-GB', 'en'],
    [undefined, 'fr', 'fr'],
  ])('%s with browser %s -> %s', (language, browser, expected) => {
    Object.defineProperty(navigator, 'language', { value: browser, configurable: true })
    expect(resolveLocale(language)).toBe(expected)
  })
})

function Show({ k, params }: { k: string; params?: Record<string, unknown> }) {
  const { t, locale } = useI18n()
  return (
    <span data-testid="t" data-locale={locale}>
      {t(k as TextKey, params)}
    </span>
  )
}

describe('providers', () => {
  it('outside any provider the locale is en and keys show as themselves', () => {
    render(<Show k="sidebar.today" />)
    expect(screen.getByTestId('t')).toHaveTextContent('sidebar.today')
    expect(screen.getByTestId('t')).toHaveAttribute('data-locale', 'en')
  })

  it('I18nProvider fills placeholders', () => {
    render(
      <I18nProvider locale="fr">
        <Show k="docs.results.noResults" params={{ query: 'budget' }} />
      </I18nProvider>,
    )
    expect(screen.getByTestId('t')).toHaveTextContent('Aucun résultat pour « budget »')
  })

  it('LanguageProvider follows the settings and sets the document language', async () => {
    let language = 'en'
    server.use(http.get(`${BACKEND}/settings`, () => HttpResponse.json({ language })))
    const client = createQueryClient()
    render(
      <QueryClientProvider client={client}>
        <LanguageProvider>
          <Show k="sidebar.yesterday" />
        </LanguageProvider>
      </QueryClientProvider>,
    )
    await waitFor(() => expect(screen.getByTestId('t')).toHaveTextContent('Yesterday'))
    expect(document.documentElement.lang).toBe('en')
    language = 'fr'
    await client.invalidateQueries()
    await waitFor(() => expect(screen.getByTestId('t')).toHaveTextContent('Hier'))
    expect(document.documentElement.lang).toBe('fr')
  })
})
