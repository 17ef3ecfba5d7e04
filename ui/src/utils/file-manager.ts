// The file manager's logic that needs no page: history, breadcrumbs and the row menu.
import type { FileInfo } from '@/service/file_manager'

/** Stands for "/" wherever a path is expected. */
export const ROOT_LABEL = '此电脑'

export function normalizeListingPath(path: string | undefined | null): string {
  return !path || path === ROOT_LABEL ? '/' : path
}

/** Visited directories with a cursor; -1 stands for the end of the list. */
export class DirHistory {
  entries: string[] = []
  cursor = -1
  backDisabled = true
  forwardDisabled = true

  push(path: string): void {
    if (this.cursor === 0) {
      this.entries = []
      this.cursor = -1
      this.forwardDisabled = true
    }
    if (this.entries.length === 0) this.entries.push(ROOT_LABEL)
    this.entries.push(path)
    this.backDisabled = false
  }

  /** The entry to list, or nothing when there is none. */
  back(): string | undefined {
    if (this.cursor === -1) this.cursor = this.entries.length - 1
    if (this.cursor <= 0) return undefined
    this.cursor -= 1
    if (this.cursor === 0) this.backDisabled = true
    this.forwardDisabled = false
    return this.entries[this.cursor]
  }

  forward(): string | undefined {
    if (this.cursor === -1 || this.cursor >= this.entries.length - 1) return undefined
    this.cursor += 1
    this.backDisabled = false
    if (this.cursor >= this.entries.length - 1) this.forwardDisabled = true
    return this.entries[this.cursor]
  }
}

/** The crumbs of a directory; the first stands for the root. */
export function breadcrumbs(dir: string | undefined): string[] {
  if (!dir || dir === '/') return [ROOT_LABEL]
  const parts = dir.includes('/') ? dir.split('/') : dir.split('\\')
  parts[0] = ROOT_LABEL
  return parts
}

/** The path crumb `index` (at least 1) stands for. */
export function crumbPath(crumbs: string[], index: number): string {
  return '/' + crumbs.slice(1, index + 1).join('/')
}

/**
 * How many crumbs, counted from the last, fit into `barWidth`: each adds its width and 24 px for
 * its arrow unless it is the last, and 40 px for the collapse button once one is placed.
 */
export function fittingCrumbs(widths: number[], barWidth: number): number {
  const limit = barWidth * 0.8
  let total = 0
  let placed = 0
  for (let i = widths.length - 1; i >= 0; i--) {
    const isLast = i === widths.length - 1
    const extra = (isLast ? 0 : 24) + (i !== 0 && placed > 0 ? 40 : 0)
    if (total + widths[i] + extra > limit) break
    total += widths[i] + (isLast ? 0 : 24)
    placed += 1
  }
  return placed
}

export function parentDir(dir: string): string {
  const cut = dir.slice(0, dir.lastIndexOf('/'))
  return cut === '' ? '/' : cut
}

export type MenuKey =
  | 'create'
  | 'addToFavorites'
  | 'delToFavorites'
  | 'openBuiltInEditor'
  | 'openLocalEditor'
  | 'rename'
  | 'downloadFile'
  | 'decompressionFile'
  | 'copy'
  | 'paste'
  | 'compressionFile'
  | 'editPermissions'
  | 'deleteFile'

const MENU: { key: MenuKey; file: boolean; dir: boolean; multiple: boolean }[] = [
  { key: 'create', file: true, dir: true, multiple: false },
  { key: 'addToFavorites', file: true, dir: true, multiple: false },
  { key: 'delToFavorites', file: true, dir: true, multiple: false },
  { key: 'openBuiltInEditor', file: true, dir: false, multiple: false },
  { key: 'openLocalEditor', file: true, dir: false, multiple: false },
  { key: 'rename', file: true, dir: true, multiple: false },
  { key: 'downloadFile', file: true, dir: true, multiple: true },
  { key: 'decompressionFile', file: true, dir: false, multiple: false },
  { key: 'copy', file: true, dir: true, multiple: true },
  { key: 'paste', file: true, dir: true, multiple: false },
  { key: 'compressionFile', file: true, dir: true, multiple: false },
  { key: 'editPermissions', file: true, dir: true, multiple: false },
  { key: 'deleteFile', file: true, dir: true, multiple: true },
]

/**
 * The menu of a right-clicked row (none: the empty area of the table), given how many rows are
 * selected and whether a copy is waiting to be pasted.
 */
export function menuKeys(row: FileInfo | undefined, selected: number, hasCopy: boolean): MenuKey[] {
  const out: MenuKey[] = []
  for (const item of MENU) {
    if (item.key === 'paste') {
      if (hasCopy) out.push(item.key)
      continue
    }
    if (!row) {
      if (item.key === 'create') out.push(item.key)
      continue
    }
    if (selected > 1) {
      if (item.multiple) out.push(item.key)
      continue
    }
    if (item.key === 'addToFavorites' && row.collection) continue
    if (item.key === 'delToFavorites' && !row.collection) continue
    if (row.type === 'dir') {
      if (item.dir) out.push(item.key)
      continue
    }
    if (row.type === 'file' && row.name.endsWith('.tar.gz')) {
      if (!['compressionFile', 'openBuiltInEditor', 'openLocalEditor'].includes(item.key)) out.push(item.key)
      continue
    }
    // Any other file, a link or another entry.
    if (item.file && item.key !== 'decompressionFile') out.push(item.key)
  }
  return out
}

/** Ctrl toggles, Shift adds the range from the anchor (the first row when none), a plain click selects one. */
export function nextSelection(
  rows: FileInfo[],
  selected: string[],
  anchor: string | undefined,
  clicked: string,
  keys: { ctrl: boolean; shift: boolean },
): string[] {
  if (keys.ctrl) return selected.includes(clicked) ? selected.filter((p) => p !== clicked) : [...selected, clicked]
  if (keys.shift) {
    const from = Math.max(0, anchor === undefined ? 0 : rows.findIndex((r) => r.path === anchor))
    const to = rows.findIndex((r) => r.path === clicked)
    const [a, b] = from <= to ? [from, to] : [to, from]
    const out = [...selected]
    for (const r of rows.slice(a, b + 1)) if (!out.includes(r.path)) out.push(r.path)
    return out
  }
  return [clicked]
}

export type SortKey = 'name' | 'modifyDate' | 'size' | 'path'
export type SortOrder = 'ascend' | 'descend' | false

/** A header click: ascending, then descending, then the order the listing came in. */
export function nextSort(
  current: { key: SortKey; order: SortOrder },
  clicked: SortKey,
): { key: SortKey; order: SortOrder } {
  if (current.key !== clicked || current.order === false) return { key: clicked, order: 'ascend' }
  return { key: clicked, order: current.order === 'ascend' ? 'descend' : false }
}

/**
 * The rows in a column's order: names and paths by the locale's comparison, dates as text, sizes
 * as integers (an absent size first). Without an order the rows stay as listed.
 */
export function sortRows(rows: FileInfo[], key: SortKey, order: SortOrder): FileInfo[] {
  if (order === false) return rows
  const compare = (a: FileInfo, b: FileInfo): number => {
    if (key === 'size') return Math.trunc(a.size ?? -1) - Math.trunc(b.size ?? -1)
    if (key === 'modifyDate') {
      const x = a.modifyDate ?? ''
      const y = b.modifyDate ?? ''
      return x < y ? -1 : x > y ? 1 : 0
    }
    return a[key].localeCompare(b[key])
  }
  const sorted = [...rows].sort(compare)
  return order === 'descend' ? sorted.reverse() : sorted
}

/** Listings longer than this render only the rows in view. */
export const VIRTUAL_ROWS_ABOVE = 100

/**
 * The rows to render of `total` rows of `rowHeight` px, scrolled to `scrollTop` in a viewport of
 * `viewport` px, with `overscan` rows either side; `before` and `after` are the heights left out.
 */
export function visibleWindow(
  total: number,
  scrollTop: number,
  viewport: number,
  rowHeight: number,
  overscan = 10,
): { start: number; end: number; before: number; after: number } {
  if (total <= VIRTUAL_ROWS_ABOVE) return { start: 0, end: total, before: 0, after: 0 }
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight)
  const start = Math.max(0, Math.min(total, first - overscan))
  const end = Math.min(total, first + Math.ceil(viewport / rowHeight) + overscan)
  return { start, end, before: start * rowHeight, after: (total - end) * rowHeight }
}
