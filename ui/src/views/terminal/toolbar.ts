// The search page "复制并搜索" opens: a build setting, used only when it is an https address.
const env = import.meta.env as Record<string, string | undefined>
export const WEB_SEARCH_URL = env.VITE_NORVIK_WEB_SEARCH_URL || 'https://www.bing.com'

/** The search page for a text, or null when the configured base is not an https address. */
export function webSearchAddress(text: string, base = WEB_SEARCH_URL): string | null {
  let url: URL
  try {
    url = new URL(base)
  } catch {
    return null
  }
  if (url.protocol !== 'https:') return null
  return base.replace(/\/+$/, '') + '/search?q=' + encodeURIComponent(text)
}

export const TOOLBAR_HEIGHT = 44
const GAP = 8

export interface ToolbarAnchor {
  pointerX: number
  pointerY: number
  /** The terminal element's top in the window. */
  top: number
  /** One row: the font size times the line height. */
  rowHeight: number
  windowWidth: number
  windowHeight: number
}

/** Under the pointer's row, or above it when the toolbar would not fit below; never off the right. */
export function toolbarPosition(a: ToolbarAnchor): { x: number; y: number } {
  const row = Math.floor((a.pointerY - a.top) / a.rowHeight)
  const below = a.top + (row + 1) * a.rowHeight
  const y = below + TOOLBAR_HEIGHT + GAP <= a.windowHeight ? below + GAP : Math.max(a.top + row * a.rowHeight - TOOLBAR_HEIGHT - GAP, 10)
  return { x: Math.min(a.pointerX + 10, a.windowWidth - 200), y }
}
