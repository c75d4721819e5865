// A small colour picker: saturation and brightness area plus a hue slider, on "#rrggbb" texts.
import { useRef, type PointerEvent } from 'react'
import { useI18n } from '@/i18n/i18n'
import { isHexColour } from './colour'

function hexToHsv(hex: string): [number, number, number] {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
  const max = Math.max(r, g, b)
  const d = max - Math.min(r, g, b)
  let h = 0
  if (d !== 0) {
    if (max === r) h = ((g - b) / d + 6) % 6
    else if (max === g) h = (b - r) / d + 2
    else h = (r - g) / d + 4
  }
  return [h * 60, max === 0 ? 0 : d / max, max]
}

function hsvToHex(h: number, s: number, v: number): string {
  const f = (n: number) => {
    const k = (n + h / 60) % 6
    return v - v * s * Math.max(0, Math.min(k, 4 - k, 1))
  }
  return `#${[f(5), f(3), f(1)].map((x) => Math.round(x * 255).toString(16).padStart(2, '0')).join('')}`
}

export function ColourPicker({ value, onChange }: { value: string; onChange: (hex: string) => void }) {
  const { t } = useI18n()
  const [h, s, v] = isHexColour(value) ? hexToHsv(value) : [0, 0, 0]
  const area = useRef<HTMLDivElement>(null)
  const pick = (e: PointerEvent<HTMLDivElement>) => {
    const box = area.current?.getBoundingClientRect()
    if (!box || box.width === 0 || box.height === 0) return
    const x = Math.min(1, Math.max(0, (e.clientX - box.left) / box.width))
    const y = Math.min(1, Math.max(0, (e.clientY - box.top) / box.height))
    onChange(hsvToHex(h, x, 1 - y))
  }
  return (
    <div className="flex flex-col gap-2">
      <div
        ref={area}
        className="relative h-32 w-full cursor-crosshair rounded-md"
        style={{ background: `linear-gradient(to top, #000, transparent), linear-gradient(to right, #fff, hsl(${h} 100% 50%))` }}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture?.(e.pointerId)
          pick(e)
        }}
        onPointerMove={(e) => e.buttons === 1 && pick(e)}
      >
        <span
          className="pointer-events-none absolute size-3 -translate-x-1/2 translate-y-1/2 rounded-full border-2 border-white shadow"
          style={{ left: `${s * 100}%`, bottom: `${v * 100}%` }}
        />
      </div>
      <input
        type="range"
        min={0}
        max={359}
        aria-label={t('settings.hue')}
        value={Math.round(h)}
        onChange={(e) => onChange(hsvToHex(Number(e.target.value), s || 1, v || 1))}
        className="h-2 w-full cursor-pointer appearance-none rounded-full"
        style={{ background: 'linear-gradient(to right, #f00, #ff0, #0f0, #0ff, #00f, #f0f, #f00)' }}
      />
    </div>
  )
}
