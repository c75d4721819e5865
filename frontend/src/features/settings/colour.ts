// Team colours: the check of a colour text and the text colour that stands out on it.

export const teamColorPalette = ['#009996', '#88c0d0', '#b48ead', '#ebcb8b', '#bf616a'] as const
export const DEFAULT_TEAM_COLOR = '#009996'

export function isHexColour(text: string): boolean {
  return /^#[0-9a-fA-F]{6}$/.test(text)
}

const round = (x: number) => Math.floor(x + 0.5)

/** A colour of the same hue and saturation, 70 points of lightness away; null for a text that is not "#rrggbb". */
export function contrastForeground(colour: string): string | null {
  if (!isHexColour(colour)) return null
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16) / 255)
  const max = Math.max(r, g, b)
  const min = Math.min(r, g, b)
  const L = (max + min) / 2
  const Lp = round(L * 100)
  const T = Lp > 50 ? Math.max(0, Lp - 70) : Math.min(100, Lp + 70)
  let s = 0
  let h = 0
  if (max !== min) {
    const d = max - min
    s = L > 0.5 ? d / (2 - max - min) : d / (max + min)
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0)
    else if (max === g) h = (b - r) / d + 2
    else h = (r - g) / d + 4
    h /= 6
  }
  const Sp = round(s * 100)
  const H = round(h * 360)
  const sat = Sp / 100
  const l = T / 100
  const C = (1 - Math.abs(2 * l - 1)) * sat
  const X = C * (1 - Math.abs(((H / 60) % 2) - 1))
  const m = l - C / 2
  const [rr, gg, bb] =
    H < 60 ? [C, X, 0] : H < 120 ? [X, C, 0] : H < 180 ? [0, C, X] : H < 240 ? [0, X, C] : H < 300 ? [X, 0, C] : [C, 0, X]
  const hex = (v: number) => round((v + m) * 255).toString(16).padStart(2, '0')
  return `#${hex(rr)}${hex(gg)}${hex(bb)}`
}

/** Who may do what on the organisation page. */
export function organisationAccess(org: { primary_owner_user_id: string; role: string }, userId: string | null | undefined) {
  const primaryOwner = !!userId && org.primary_owner_user_id === userId
  return { primaryOwner, readOnly: org.role === 'member', offers: primaryOwner ? ('delete' as const) : ('leave' as const) }
}
