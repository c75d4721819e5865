// Draws the interface's static pictures (file icons, logos, dark-theme navigation icons) into
// public/. SVGs are written directly; PNGs are rendered from SVG with Chromium.
// Run: node scripts/make-assets.mjs
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const pub = path.join(root, 'public')
mkdirSync(path.join(pub, 'file-icons'), { recursive: true })

// A page with a folded corner, a coloured label band and the type's short name.
function fileIcon(label, colour, glyph = '') {
  const size = label.length > 3 ? 6.2 : 7.2
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32" width="32" height="32">
  <path d="M7 2.5h12.5L26 9v19.5A1.5 1.5 0 0 1 24.5 30h-17A1.5 1.5 0 0 1 6 28.5v-24.5A1.5 1.5 0 0 1 7 2.5z" fill="#ffffff" stroke="#d4d4d8" stroke-width="1"/>
  <path d="M19.5 2.5V7.5A1.5 1.5 0 0 0 21 9h5z" fill="#e4e4e7" stroke="#d4d4d8" stroke-width="1" stroke-linejoin="round"/>
  ${glyph}
  <rect x="3" y="17" width="20" height="10" rx="2" fill="${colour}"/>
  <text x="13" y="24.4" text-anchor="middle" font-family="Geist, DejaVu Sans, Arial, sans-serif" font-weight="700" font-size="${size}" fill="#ffffff">${label}</text>
</svg>
`
}

const lines = (c) => `<g fill="${c}" opacity=".35"><rect x="9" y="10" width="10" height="1.6" rx=".8"/><rect x="9" y="13.2" width="13" height="1.6" rx=".8"/></g>`
const imageGlyph = (c) => `<g fill="${c}"><circle cx="12" cy="11" r="2"/><path d="M8.5 15.5l4-3.5 3 2.5 2.5-2 4 3z"/></g>`
const playGlyph = (c) => `<path d="M12 8.5v7l6-3.5z" fill="${c}"/>`
const noteGlyph = (c) => `<path d="M18 7.5v6.2a2 2 0 1 1-1.3-1.9V9.6l-4.4 1v4.6a2 2 0 1 1-1.3-1.9V9.5z" fill="${c}"/>`

const svgIcons = {
  docx: ['DOC', '#2B579A'], rtf: ['RTF', '#4b5563'], pptx: ['PPT', '#d24726'], xlsx: ['XLS', '#217346'],
  js: ['JS', '#c9a800'], ts: ['TS', '#3178c6'], py: ['PY', '#3776ab'], rs: ['RS', '#b7410e'],
  go: ['GO', '#00ADD8'], java: ['JAVA', '#007396'], cpp: ['C++', '#00599C'], c: ['C', '#283593'],
  sh: ['SH', '#2e3440'], html: ['HTML', '#e34c26'], css: ['CSS', '#264de4'], sass: ['SASS', '#cc6699'],
  php: ['PHP', '#777BB4'], rb: ['RB', '#CC342D'], swift: ['SWFT', '#f05138'], lua: ['LUA', '#000080'],
  vue: ['VUE', '#41b883'], odt: ['ODT', '#2a6bc8'], ods: ['ODS', '#1f8a4c'], odp: ['ODP', '#d9642b'],
  json: ['JSON', '#6b7280'], yaml: ['YAML', '#cb171e'], xml: ['XML', '#e34c26'], csv: ['CSV', '#217346'],
  toml: ['TOML', '#9c4221'], zip: ['ZIP', '#9333ea'], svg: ['SVG', '#ffb13b'],
}
for (const [name, [label, colour]] of Object.entries(svgIcons)) {
  writeFileSync(path.join(pub, 'file-icons', `${name}.svg`), fileIcon(label, colour, lines(colour)))
}
writeFileSync(path.join(pub, 'file-icons', 'image.svg'), fileIcon('IMG', '#4CAF50', imageGlyph('#4CAF50')))
writeFileSync(path.join(pub, 'file-icons', 'video.svg'), fileIcon('VID', '#7c3aed', playGlyph('#7c3aed')))
writeFileSync(path.join(pub, 'file-icons', 'audio.svg'), fileIcon('AUD', '#db2777', noteGlyph('#db2777')))

// The product mark: a rounded tile with a "W" made of two strokes and a listening dot.
function mark(tile, ink) {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 96 96" width="96" height="96">
  <rect width="96" height="96" rx="22" fill="${tile}"/>
  <path d="M22 32l10 34 10-26 6 14 6-14 10 26 10-34" fill="none" stroke="${ink}" stroke-width="7" stroke-linecap="round" stroke-linejoin="round"/>
  <circle cx="48" cy="24" r="5" fill="#3dd6b9"/>
</svg>
`
}
writeFileSync(path.join(pub, 'wyk-icon-light.svg'), mark('#171717', '#ffffff'))

// Plain dark-theme navigation pictures.
writeFileSync(
  path.join(pub, 'icons-dark-assistant.svg'),
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 399.8 399.8" width="24" height="24">
  <rect width="399.8" height="399.8" rx="87.0847" fill="#5a4a8f"/>
  <path fill="#1a1520" d="M190 170h110a30 30 0 0 1 30 30v70a30 30 0 0 1-30 30h-10v38l-46-38h-54a30 30 0 0 1-30-30v-70a30 30 0 0 1 30-30z"/>
  <path fill="#0d0a10" d="M100 80h140a34 34 0 0 1 34 34v80a34 34 0 0 1-34 34h-84l-54 44v-44h-2a34 34 0 0 1-34-34v-80a34 34 0 0 1 34-34z"/>
</svg>
`,
)
writeFileSync(
  path.join(pub, 'icons-dark-docs.svg'),
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32" width="24" height="24">
  <rect width="32" height="32" rx="8" fill="#a94540"/>
  <path d="M19 7l5 5h-5z" fill="#1a1520" stroke="#a94540" stroke-width=".6"/>
  <rect x="9" y="15" width="14" height="2" rx="1" fill="#0d1015"/>
  <rect x="9" y="20" width="9" height="2" rx="1" fill="#1a1520"/>
</svg>
`,
)

// PNG pictures, rendered from SVG.
const pngs = {
  'file-icons/pdf.png': [fileIcon('PDF', '#e40F02', lines('#e40F02')), 64, 64],
  'file-icons/txt.png': [fileIcon('TXT', '#059669', lines('#059669')), 64, 64],
  'file-icons/md.png': [fileIcon('MD', '#059669', lines('#059669')), 64, 64],
  'logo-wyk.png': [mark('#fafafa', '#171717'), 192, 192],
  'orvik-logo.png': [mark('#171717', '#ffffff'), 64, 64],
}

const browser = await chromium.launch({
  executablePath: process.env.WYK_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
})
try {
  const page = await browser.newPage()
  for (const [file, [svg, w, h]] of Object.entries(pngs)) {
    await page.setViewportSize({ width: w, height: h })
    const sized = svg.replace(/width="\d+" height="\d+"/, `width="${w}" height="${h}"`)
    await page.setContent(`<html><body style="margin:0;background:transparent">${sized}</body></html>`)
    const png = await page.locator('svg').screenshot({ omitBackground: true })
    writeFileSync(path.join(pub, file), png)
  }
} finally {
  await browser.close()
}
console.log('assets written to', pub)
