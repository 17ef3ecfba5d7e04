// What a person can read: every visible text of the page, its colour blended over what lies behind
// it, measured against that background by the WCAG contrast formula, in the dark and the light
// theme. The page's own elements say nothing about this (a white label on a white card has every
// attribute right), so the check reads computed colours at the text's own position.
//
// With NORVIK_E2E_SHOTS set to a folder, each screen checked is also saved there as
// "<screen>-<theme>.png", for a person to look at.
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { desktopOf, invoke, waitFor } from './harness.mjs'
import { encodePng } from './png.mjs'
import { windowPicture } from './x-picture.mjs'

/** Below this ratio a text counts as unreadable. */
export const MIN_CONTRAST = 3

// Runs in the page: arguments[0] is the minimum ratio; returns {checked, failures}.
const MEASURE = `
const minimum = arguments[0]
const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true })

// [r, g, b, a] with r, g, b in 0..255 and a in 0..1, from any computed colour text.
function parseColour(text) {
  let m = /^rgba?\\(\\s*([\\d.]+)[,\\s]+([\\d.]+)[,\\s]+([\\d.]+)(?:\\s*[,/]\\s*([\\d.]+%?))?\\s*\\)$/.exec(text)
  if (m) {
    const alpha = m[4] === undefined ? 1 : m[4].endsWith('%') ? parseFloat(m[4]) / 100 : parseFloat(m[4])
    return [+m[1], +m[2], +m[3], alpha]
  }
  m = /^color\\(srgb\\s+([\\d.e-]+)\\s+([\\d.e-]+)\\s+([\\d.e-]+)(?:\\s*\\/\\s*([\\d.]+%?))?\\s*\\)$/.exec(text)
  if (m) {
    const alpha = m[4] === undefined ? 1 : m[4].endsWith('%') ? parseFloat(m[4]) / 100 : parseFloat(m[4])
    return [m[1] * 255, m[2] * 255, m[3] * 255, alpha]
  }
  if (text === 'transparent') return [0, 0, 0, 0]
  // any other notation: let the canvas paint it and read the pixel back
  probe.clearRect(0, 0, 1, 1)
  probe.fillStyle = '#000'
  probe.fillStyle = text
  probe.fillRect(0, 0, 1, 1)
  const [r, g, b, a] = probe.getImageData(0, 0, 1, 1).data
  return [r, g, b, a / 255]
}

const over = ([r, g, b, a], [br, bg, bb]) => [r * a + br * (1 - a), g * a + bg * (1 - a), b * a + bb * (1 - a)]
const channel = (c) => {
  const s = c / 255
  return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4)
}
const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
const contrast = (x, y) => {
  const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p)
  return (hi + 0.05) / (lo + 0.05)
}
const show = ([r, g, b]) => '#' + [r, g, b].map((c) => Math.round(c).toString(16).padStart(2, '0')).join('')

const opacityCache = new Map()
function opacity(el) {
  if (!el || el.nodeType !== 1) return 1
  if (opacityCache.has(el)) return opacityCache.get(el)
  const own = parseFloat(getComputedStyle(el).opacity)
  const value = (Number.isNaN(own) ? 1 : own) * opacity(el.parentElement)
  opacityCache.set(el, value)
  return value
}

// The colours a box paints behind its content: its background colour, and each colour stop of a
// gradient (a text over a gradient has to be readable on every part of it). null when it paints an
// image whose colours cannot be known.
function layersOf(style, alpha) {
  const layers = []
  const colour = parseColour(style.backgroundColor)
  if (colour[3] > 0) layers.push([colour])
  const image = style.backgroundImage
  if (image && image !== 'none' && style.webkitBackgroundClip !== 'text' && style.backgroundClip !== 'text') {
    if (/url\\(/.test(image)) return null
    const stops = (image.match(/(rgba?|color)\\([^)]*\\)/g) ?? []).map(parseColour).filter((c) => c[3] > 0)
    if (stops.length) layers.push(stops)
  }
  return layers.map((stops) => stops.map(([r, g, b, a]) => [r, g, b, a * alpha]))
}

function paints(el) {
  return layersOf(getComputedStyle(el), opacity(el))
}

// What an element paints with its ::before and ::after boxes where they cover most of it (the
// component kit draws the highlight of a chosen menu entry that way); small decorations are not a
// text's background.
function pseudoPaints(el) {
  const box = el.getBoundingClientRect()
  const layers = []
  for (const which of ['::before', '::after']) {
    const style = getComputedStyle(el, which)
    if (!style.content || style.content === 'none' || style.content === 'normal' || style.display === 'none') continue
    if (!(parseFloat(style.width) >= box.width * 0.5 && parseFloat(style.height) >= box.height * 0.5)) continue
    const own = parseFloat(style.opacity)
    const found = layersOf(style, (Number.isNaN(own) ? 1 : own) * opacity(el))
    if (found) layers.push(...found)
  }
  return layers
}

const disabled = '[disabled], [aria-disabled="true"], [class*="--disabled"], .is-disabled'
// A field's placeholder is read like any text: it tells what the field wants. naive-ui's
// empty-state line stands in for the content of an empty list, and the editor fades the number of
// the line after a file's last line end: those are meant to recede and are not judged.
function isStandIn(el) {
  return !!el.closest('.n-empty__description, .dimmed-line-number')
}

// The backgrounds behind the point (x, y) under the element el, as a list of candidate colours
// (one per combination of gradient stops, a few at most); null when el is not what shows at
// that point (covered, clipped, scrolled away) or something unknowable lies behind it.
function backgroundsAt(el, x, y) {
  const stack = document.elementsFromPoint(x, y)
  // An element that takes the pointer is listed where it shows; one that is not listed there is
  // clipped away (a switch's label slid out of its rail). One that takes no pointer is never
  // listed, and its nearest listed ancestor stands for it.
  const own = stack.indexOf(el)
  if (own < 0 && getComputedStyle(el).pointerEvents !== 'none') return null
  const k = own >= 0 ? own : stack.findIndex((e) => e.contains(el))
  if (k < 0) return null
  for (let i = 0; i < k; i++) {
    const above = stack[i]
    if (el.contains(above)) continue
    const layers = paints(above)
    if (layers === null || layers.length) return null
  }
  let candidates = [[255, 255, 255]]
  for (let i = stack.length - 1; i >= k; i--) {
    const layers = paints(stack[i])
    if (layers === null) return null
    for (const stops of [...layers, ...pseudoPaints(stack[i])]) {
      const next = []
      for (const base of candidates) for (const stop of stops) next.push(over(stop, base))
      candidates = next.slice(0, 16)
    }
  }
  return candidates
}

const failures = []
let checked = 0
const seen = new Set()

function measure(el, text, rects) {
  const style = getComputedStyle(el)
  if (style.visibility !== 'visible') return
  if (el.closest(disabled) || isStandIn(el)) return
  // a control under the pointer shows its passing hover colour, not the screen at rest
  if (el.closest('button:hover, [role="button"]:hover')) return
  const fill = parseColour(style.webkitTextFillColor || style.color)
  const alpha = fill[3] * opacity(el)
  // a text drawn with no colour of its own (a measuring mirror, a gradient title) is not judged here
  if (alpha <= 0.01) return
  for (const rect of rects) {
    if (rect.width < 2 || rect.height < 2) continue
    const x = rect.left + rect.width / 2
    const y = rect.top + rect.height / 2
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue
    const backgrounds = backgroundsAt(el, x, y)
    if (!backgrounds) continue
    checked++
    let worst = null
    for (const bg of backgrounds) {
      const fg = over([fill[0], fill[1], fill[2], alpha], bg)
      const ratio = contrast(fg, bg)
      if (!worst || ratio < worst.ratio) worst = { ratio, fg, bg }
    }
    if (worst.ratio < minimum) {
      const key = text + show(worst.fg) + show(worst.bg)
      if (!seen.has(key)) {
        seen.add(key)
        const state = [el.matches(':hover') && 'hovered', el.closest(':focus') && 'focused'].filter(Boolean).join(', ')
        failures.push({ text: text.slice(0, 60), color: show(worst.fg), background: show(worst.bg), ratio: Math.round(worst.ratio * 100) / 100, state })
      }
    }
    return
  }
}

const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
const skipped = 'script, style, noscript, template, textarea, title, option'
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const text = node.data.replace(/\\s+/g, ' ').trim()
  if (!text) continue
  const el = node.parentElement
  if (!el || el.closest(skipped)) continue
  const range = document.createRange()
  range.selectNodeContents(node)
  measure(el, text, [...range.getClientRects()])
}
// what the user typed or the form shows in a field is read as well
for (const field of document.querySelectorAll('input, textarea')) {
  if (['hidden', 'checkbox', 'radio', 'range', 'color', 'file'].includes(field.type)) continue
  const text = field.value.replace(/\\s+/g, ' ').trim()
  if (!text || field.type === 'password') continue
  measure(field, text, [field.getBoundingClientRect()])
}
return { checked, failures }
`

// Runs in the page: every rendered text that reads like a path into the message catalogue (a text
// the catalogue lacks is shown as its own key), scrolled out of sight or not. A key is a dotted
// path starting at the start of a word, so a file name such as "/var/log/message.1" is not one.
const RAW_KEYS = `
const key = /(?<![\\w.\\/\\\\-])(?:message|route)s?\\.[A-Za-z_][\\w-]*(?:\\.[\\w()\\/-]+)+/
const found = new Set()
function rendered(el) {
  if (getComputedStyle(el).visibility !== 'visible') return false
  for (let e = el; e && e.nodeType === 1; e = e.parentElement) if (getComputedStyle(e).opacity === '0') return false
  return true
}
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const m = key.exec(node.data)
  const el = node.parentElement
  if (!m || !el || el.closest('script, style, noscript, template')) continue
  const range = document.createRange()
  range.selectNodeContents(node)
  if ([...range.getClientRects()].some((r) => r.width > 0 && r.height > 0) && rendered(el)) found.add(m[0])
}
for (const field of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
  const m = key.exec(field.placeholder)
  if (m && field.getClientRects().length && rendered(field)) found.add(m[0])
}
return [...found]
`

// Runs in the page: the page regions that are taller than their box, so that a wheel turn moves
// the whole page (the frame's main region, the page host in it, the document itself). Each page
// scrolls inside its own lists and panels; none of these is meant to scroll. A pixel is allowed
// for rounding.
const OVERFLOWING = `
const regions = [document.scrollingElement, document.getElementById('__SCROLL_EL_ID__'), ...document.querySelectorAll('.global-content')]
// a region that hides its overflow cannot be scrolled (the viewport takes the body's setting too)
const hides = (el) => ['hidden', 'clip'].includes(getComputedStyle(el).overflowY)
const out = []
for (const el of regions) {
  if (!el || !el.getClientRects().length || hides(el) || (el === document.scrollingElement && hides(document.body))) continue
  if (el.scrollHeight > el.clientHeight + 1) {
    const page = el.classList.contains('global-content') ? el.firstElementChild : null
    const name = el === document.scrollingElement ? 'the document' : el.id ? '#' + el.id : '.' + [...el.classList].join('.')
    out.push(name + (page ? ' (page .' + [...page.classList].join('.') + ')' : '') + ': ' + el.scrollHeight + ' px of content in ' + el.clientHeight + ' px')
  }
}
return out
`

// Waits until nothing animates any more (a theme change fades every colour in).
async function settled(driver, what) {
  await waitFor(
    () =>
      driver.executeAsyncScript(`
        const done = arguments[0]
        requestAnimationFrame(() => requestAnimationFrame(() =>
          done(document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity))))`),
    { timeout: 20000, what },
  )
}

async function setDarkMode(driver, dark) {
  // The event every window listens to for a change of mode made on the settings page.
  await invoke(driver, 'plugin:event|emit', { event: 'app-theme-dark-mode', payload: { darkMode: dark } })
  await waitFor(() => driver.executeScript(`return document.documentElement.classList.contains('dark') === arguments[0]`, dark), {
    what: `the ${dark ? 'dark' : 'light'} theme`,
  })
  await settled(driver, `the ${dark ? 'dark' : 'light'} theme to settle`)
}

// A picture of each measured screen, for looking at, where NORVIK_E2E_SHOTS names a folder.
function saveScreenshot(driver, screen, theme) {
  const dir = process.env.NORVIK_E2E_SHOTS
  if (!dir) return
  mkdirSync(dir, { recursive: true })
  const name = screen.replace(/[^\p{L}\p{N}]+/gu, '-').replace(/^-|-$/g, '')
  writeFileSync(path.join(dir, `${name}-${theme}.png`), encodePng(windowPicture(desktopOf(driver))))
}

/**
 * Fails when any visible text of the page the driver shows, the screen `screen`, reads under 3:1
 * against what lies behind it, in the dark or the light theme; when a text on it is a catalogue key
 * in place of its words; or when the page region is taller than its box and scrolls as a whole.
 * The page is measured as it is (call it once the screen has loaded what it shows, no button left
 * focused), then in the other theme; the window's theme is put back before it returns or fails.
 * Disabled controls, empty-state lines and the control under the pointer are left out of the
 * contrast measure.
 */
export async function assertLegible(driver, screen) {
  const wasDark = await driver.executeScript(`return document.documentElement.classList.contains('dark')`)
  // The screen at rest is measured: a button keeps the focus after its click and shows its focus
  // colour (and the control under the pointer its hover colour, left out below). Nothing waits on a
  // button holding the focus; a terminal's focus is its text field and stays.
  await driver.executeScript(`if (document.activeElement instanceof HTMLButtonElement) document.activeElement.blur()`)
  const problems = []
  const rawKeys = new Set()
  const overflowing = new Set()
  let checked = 0
  try {
    for (const dark of [wasDark, !wasDark]) {
      if (dark !== wasDark) await setDarkMode(driver, dark)
      else await settled(driver, `the screen "${screen}" to settle`)
      const theme = dark ? 'dark' : 'light'
      const result = await driver.executeScript(MEASURE, MIN_CONTRAST)
      checked += result.checked
      for (const f of result.failures) problems.push({ theme, ...f })
      for (const k of await driver.executeScript(RAW_KEYS)) rawKeys.add(k)
      for (const o of await driver.executeScript(OVERFLOWING)) overflowing.add(`${theme}: ${o}`)
      saveScreenshot(driver, screen, theme)
    }
  } finally {
    const nowDark = await driver.executeScript(`return document.documentElement.classList.contains('dark')`).catch(() => wasDark)
    if (nowDark !== wasDark) await setDarkMode(driver, wasDark)
  }
  if (checked === 0) throw new Error(`the screen "${screen}" shows no text to measure`)
  const faults = []
  if (rawKeys.size) faults.push(`shows catalogue keys in place of texts: ${[...rawKeys].join(', ')}`)
  if (overflowing.size) faults.push(`scrolls as a whole:\n  ${[...overflowing].join('\n  ')}`)
  if (problems.length) {
    const lines = problems
      .slice(0, 30)
      .map((p) => `  ${p.theme}: "${p.text}" ${p.color} on ${p.background} = ${p.ratio}:1${p.state ? ` (${p.state})` : ''}`)
    const more = problems.length > 30 ? `\n  … and ${problems.length - 30} more` : ''
    faults.push(`has ${problems.length} text(s) under ${MIN_CONTRAST}:1\n${lines.join('\n')}${more}`)
  }
  if (faults.length) throw new Error(`the screen "${screen}" ${faults.join(';\nand it ')}`)
}
