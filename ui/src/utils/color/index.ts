/** Colour helpers: parse hex, rgb() and hsl() texts; format lower-case hex. */

export interface Rgba {
  r: number
  g: number
  b: number
  a: number
}

export const INVALID_COLOR = 'invalid input color value'

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))

function parseHex(text: string): Rgba | null {
  const m = /^#?([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(text)
  if (!m) return null
  let hex = m[1]
  if (hex.length <= 4) hex = [...hex].map((c) => c + c).join('')
  const n = (i: number) => parseInt(hex.slice(i, i + 2), 16)
  return { r: n(0), g: n(2), b: n(4), a: hex.length === 8 ? n(6) / 255 : 1 }
}

function channel(part: string, max: number): number | null {
  const t = part.trim()
  if (!/^[-+]?(\d+(\.\d*)?|\.\d+)%?$/.test(t)) return null
  const v = parseFloat(t)
  return t.endsWith('%') ? (v / 100) * max : v
}

function parseFunctional(text: string): Rgba | null {
  const m = /^(rgba?|hsla?)\(([^)]*)\)$/i.exec(text)
  if (!m) return null
  const parts = m[2].split(/\s*[,/]\s*|\s+/).filter((p) => p !== '')
  if (parts.length !== 3 && parts.length !== 4) return null
  const alpha = parts.length === 4 ? channel(parts[3], 1) : 1
  if (alpha === null) return null
  if (m[1].toLowerCase().startsWith('rgb')) {
    const [r, g, b] = parts.slice(0, 3).map((p) => channel(p, 255))
    if (r === null || g === null || b === null) return null
    return { r: clamp(r, 0, 255), g: clamp(g, 0, 255), b: clamp(b, 0, 255), a: clamp(alpha, 0, 1) }
  }
  const h = parseFloat(parts[0])
  const s = channel(parts[1], 1)
  const l = channel(parts[2], 1)
  if (!Number.isFinite(h) || s === null || l === null) return null
  return { ...hslToRgb(((h % 360) + 360) % 360, clamp(s, 0, 1), clamp(l, 0, 1)), a: clamp(alpha, 0, 1) }
}

function hslToRgb(h: number, s: number, l: number) {
  const c = (1 - Math.abs(2 * l - 1)) * s
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1))
  const m = l - c / 2
  const [r, g, b] = sector(h, c, x)
  return { r: (r + m) * 255, g: (g + m) * 255, b: (b + m) * 255 }
}

function sector(h: number, c: number, x: number): [number, number, number] {
  if (h < 60) return [c, x, 0]
  if (h < 120) return [x, c, 0]
  if (h < 180) return [0, c, x]
  if (h < 240) return [0, x, c]
  if (h < 300) return [x, 0, c]
  return [c, 0, x]
}

export function parseColor(color: string): Rgba {
  const text = typeof color === 'string' ? color.trim() : ''
  const rgba = parseHex(text) ?? parseFunctional(text)
  if (!rgba) throw new Error(INVALID_COLOR)
  return rgba
}

const hex2 = (v: number) => Math.round(clamp(v, 0, 255)).toString(16).padStart(2, '0')

function toHex({ r, g, b }: { r: number; g: number; b: number }): string {
  return `#${hex2(r)}${hex2(g)}${hex2(b)}`
}

/** HSV with hue in degrees and saturation and value in percent, each rounded to an integer. */
function toHsv({ r, g, b }: Rgba) {
  const [rr, gg, bb] = [r / 255, g / 255, b / 255]
  const max = Math.max(rr, gg, bb)
  const min = Math.min(rr, gg, bb)
  const d = max - min
  let h = 0
  if (d !== 0) {
    if (max === rr) h = ((gg - bb) / d + (gg < bb ? 6 : 0)) * 60
    else if (max === gg) h = ((bb - rr) / d + 2) * 60
    else h = ((rr - gg) / d + 4) * 60
  }
  return { h: Math.round(h) % 360, s: Math.round(max === 0 ? 0 : (d / max) * 100), v: Math.round(max * 100) }
}

function hsvToHex(h: number, s: number, v: number): string {
  const vv = clamp(v, 0, 100) / 100
  const ss = clamp(s, 0, 100) / 100
  const c = vv * ss
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1))
  const m = vv - c
  const [r, g, b] = sector(h, c, x)
  return toHex({ r: (r + m) * 255, g: (g + m) * 255, b: (b + m) * 255 })
}

export type PaletteStep = 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10

/** One of the ten palette steps of a colour; step 6 is the colour itself. */
export function getColorPalette(color: string, step: PaletteStep): string {
  const rgba = parseColor(color)
  if (step === 6) return toHex(rgba)
  const light = step < 6
  const i = light ? 6 - step : step - 6
  const { h, s, v } = toHsv(rgba)

  let hue = 60 <= h && h <= 240 ? (light ? h - 2 * i : h + 2 * i) : light ? h + 2 * i : h - 2 * i
  if (hue < 0) hue += 360
  else if (hue >= 360) hue -= 360

  let sat = s
  if (!(h === 0 && s === 0)) {
    sat = light ? s - 16 * i : i === 4 ? s + 16 : s + 5 * i
    if (sat > 100) sat = 100
    if (light && i === 5 && sat > 10) sat = 10
    if (sat < 6) sat = 6
  }

  let val = light ? v + 5 * i : v - 15 * i
  if (val > 100) val = 100

  return hsvToHex(hue, sat, val)
}

export function getColorPalettes(color: string): string[] {
  return ([1, 2, 3, 4, 5, 6, 7, 8, 9, 10] as PaletteStep[]).map((step) => getColorPalette(color, step))
}

/** The colour with the given alpha (0 to 1) as 8-digit hex. */
export function addColorAlpha(color: string, alpha: number): string {
  return toHex(parseColor(color)) + hex2(clamp(alpha, 0, 1) * 255)
}

export function getRgbOfColor(color: string): { r: number; g: number; b: number } {
  const { r, g, b } = parseColor(color)
  return { r: Math.round(r), g: Math.round(g), b: Math.round(b) }
}

/** "r,g,b" without spaces, for use inside rgb() with an opacity of the style's own. */
export function rgbTriple(color: string): string {
  const { r, g, b } = getRgbOfColor(color)
  return `${r},${g},${b}`
}
