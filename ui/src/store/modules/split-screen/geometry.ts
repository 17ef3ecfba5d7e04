export type DropPosition = 'top' | 'bottom' | 'left' | 'right'
export type Direction = 'horizontal' | 'vertical'

export interface PaneAddData {
  channelId: string
  sessionId: string
  dockerContainerId?: string
  connectionKey?: string
}

export interface Pane {
  paneId: string
  fullPath?: string
  width: number
  height: number
  top: number
  left: number
  addData: PaneAddData
  type: number
}

export interface PaneInfo {
  paneId: string
  position: DropPosition
}

export interface Spanner {
  spannerId: string
  direction: Direction
  width?: number
  height?: number
  top: number
  left: number
  paneInfos: PaneInfo[]
  spannersIds: string[]
  min: number
  max: number
}

export interface Container {
  containerId: string
  panes: Pane[]
  spanners: Spanner[]
  selectedPaneId?: string
}

/** Percentages pass through repeated halving; equal within this much counts as equal. */
const EPS = 0.01
const near = (a: number | undefined, b: number | undefined) => Math.abs((a ?? NaN) - (b ?? NaN)) < EPS

/** x and y are the pointer's position as fractions of the drop target's width and height. */
export function dropPosition(x: number, y: number): DropPosition {
  if (x > 0.25 && x < 0.75) return y < 0.5 ? 'top' : 'bottom'
  return x <= 0.5 ? 'left' : 'right'
}

function range(start: number, extent: number): { min: number; max: number } {
  const margin = 0.2 * extent
  return { min: start + margin, max: start + extent - margin }
}

/**
 * Halves target pane T for a new pane P (geometry filled in here) and returns the divider between
 * them, already linked with the container's other dividers. T and the container's dividers change in
 * place; the caller appends P and the divider.
 */
export function splitPane(
  container: Container,
  target: Pane,
  position: DropPosition,
  incoming: Omit<Pane, 'width' | 'height' | 'top' | 'left'>,
  spannerId: string,
): { pane: Pane; spanner: Spanner } {
  const T = target
  let P: Pane
  let D: Spanner
  switch (position) {
    case 'top':
      P = { ...incoming, width: T.width, height: T.height / 2, top: T.top, left: T.left }
      T.height = T.height / 2
      T.top = T.top + P.height
      D = {
        spannerId, direction: 'horizontal', width: P.width, top: P.top + P.height, left: P.left,
        paneInfos: [{ paneId: P.paneId, position: 'top' }, { paneId: T.paneId, position: 'bottom' }],
        spannersIds: [], ...range(P.top, P.height + T.height),
      }
      break
    case 'bottom':
      P = { ...incoming, width: T.width, height: T.height / 2, top: T.top + T.height / 2, left: T.left }
      T.height = T.height / 2
      D = {
        spannerId, direction: 'horizontal', width: P.width, top: P.top, left: P.left,
        paneInfos: [{ paneId: P.paneId, position: 'bottom' }, { paneId: T.paneId, position: 'top' }],
        spannersIds: [], ...range(T.top, P.height + T.height),
      }
      break
    case 'left':
      P = { ...incoming, width: T.width / 2, height: T.height, top: T.top, left: T.left }
      T.width = T.width / 2
      T.left = T.left + P.width
      D = {
        spannerId, direction: 'vertical', height: P.height, top: P.top, left: P.left + P.width,
        paneInfos: [{ paneId: P.paneId, position: 'left' }, { paneId: T.paneId, position: 'right' }],
        spannersIds: [], ...range(P.left, P.width + T.width),
      }
      break
    case 'right':
      P = { ...incoming, width: T.width / 2, height: T.height, top: T.top, left: T.left + T.width / 2 }
      T.width = T.width / 2
      D = {
        spannerId, direction: 'vertical', height: P.height, top: P.top, left: P.left,
        paneInfos: [{ paneId: P.paneId, position: 'right' }, { paneId: T.paneId, position: 'left' }],
        spannersIds: [], ...range(T.left, P.width + T.width),
      }
      break
  }
  for (const C of container.spanners) {
    const entry = C.paneInfos.find((i) => i.paneId === T.paneId)
    if (!entry) continue
    if (C.direction !== D.direction) C.paneInfos.push({ paneId: P.paneId, position: entry.position })
    else if (entry.position !== position) entry.paneId = P.paneId
  }
  for (const C of container.spanners) {
    if (C.direction === D.direction) continue
    const borders = C.paneInfos.some((i) => i.paneId === P.paneId || i.paneId === T.paneId)
    if (borders && !C.spannersIds.includes(D.spannerId)) C.spannersIds.push(D.spannerId)
  }
  return { pane: P, spanner: D }
}

/** The range a divider may move in, from the nearest pane on each side (20 % margin). */
export function dividerRange(container: Container, spanner: Spanner): { min: number; max: number } {
  const panes = spanner.paneInfos
    .map((i) => ({ info: i, pane: container.panes.find((p) => p.paneId === i.paneId) }))
    .filter((x): x is { info: PaneInfo; pane: Pane } => !!x.pane)
  const side = (pos: DropPosition) => panes.filter((x) => x.info.position === pos).map((x) => x.pane)
  if (spanner.direction === 'vertical') {
    const left = side('left').sort((a, b) => b.left - a.left)[0]
    const right = side('right').sort((a, b) => a.left - b.left)[0]
    if (!left || !right) return { min: spanner.min, max: spanner.max }
    return range(left.left, left.width + right.width)
  }
  const upper = side('top').sort((a, b) => b.top - a.top)[0]
  const lower = side('bottom').sort((a, b) => a.top - b.top)[0]
  if (!upper || !lower) return { min: spanner.min, max: spanner.max }
  return range(upper.top, upper.height + lower.height)
}

/** Where a dragged divider stops: its position plus the movement, clamped to its range. */
export function clampDivider(spanner: Spanner, start: number, movement: number): number {
  return Math.min(spanner.max, Math.max(spanner.min, start + movement))
}

/**
 * Applies a released divider's displacement n to the panes that border it and the dividers that end
 * on it; returns the ids of the panes whose size changed (their terminals are fitted).
 */
export function applyDividerMove(container: Container, spannerId: string, n: number): string[] {
  const moved = container.spanners.find((s) => s.spannerId === spannerId)
  if (!moved || n === 0) return []
  const changed: string[] = []
  for (const info of moved.paneInfos) {
    const pane = container.panes.find((p) => p.paneId === info.paneId)
    if (!pane) continue
    if (moved.direction === 'vertical') {
      if (info.position === 'right') {
        pane.width -= n
        pane.left += n
      } else if (info.position === 'left') pane.width += n
    } else if (info.position === 'top') pane.height += n
    else if (info.position === 'bottom') {
      pane.height -= n
      pane.top += n
    }
    changed.push(pane.paneId)
  }
  for (const id of moved.spannersIds) {
    const dep = container.spanners.find((s) => s.spannerId === id)
    if (!dep) continue
    // A dependent divider that starts on the moved one lies on its far side (equal counts: it ends on it).
    if (dep.direction === 'vertical') {
      if (dep.top > moved.top - EPS) {
        dep.height = (dep.height ?? 0) - n
        dep.top += n
      } else dep.height = (dep.height ?? 0) + n
    } else if (dep.left > moved.left - EPS) {
      dep.width = (dep.width ?? 0) - n
      dep.left += n
    } else dep.width = (dep.width ?? 0) + n
  }
  if (moved.direction === 'vertical') moved.left += n
  else moved.top += n
  for (const s of [moved, ...moved.spannersIds.map((id) => container.spanners.find((x) => x.spannerId === id))]) {
    if (s) Object.assign(s, dividerRange(container, s))
  }
  return changed
}

/**
 * Takes pane R out of the container and lets a neighbour across one of R's dividers take its place.
 * Returns null when no pane remains (the container goes), else the ids of the panes that grew.
 */
export function removePaneFrom(container: Container, paneId: string): string[] | null {
  const R = container.panes.find((p) => p.paneId === paneId)
  const others = container.panes.filter((p) => p.paneId !== paneId)
  if (!others.length) return null
  container.panes = others
  if (!R) return []
  const grown: string[] = []
  let dropped: Spanner | null = null
  for (const div of container.spanners) {
    if (!div.paneInfos.some((i) => i.paneId === R.paneId)) continue
    const vertical = div.direction === 'vertical'
    if (vertical ? !near(div.height, R.height) : !near(div.width, R.width)) continue
    const amount = vertical ? R.width : R.height
    for (const info of div.paneInfos) {
      if (info.paneId === R.paneId) continue
      const pane = others.find((p) => p.paneId === info.paneId)
      if (!pane) continue
      if (vertical) {
        pane.width += amount
        if (pane.left > R.left) pane.left -= amount
      } else {
        pane.height += amount
        if (pane.top > R.top) pane.top -= amount
      }
      grown.push(pane.paneId)
    }
    for (const id of div.spannersIds) {
      const dep = container.spanners.find((s) => s.spannerId === id)
      if (!dep) continue
      if (vertical) {
        dep.width = (dep.width ?? 0) + amount
        if (dep.left > div.left - EPS) dep.left -= amount
      } else {
        dep.height = (dep.height ?? 0) + amount
        if (dep.top > div.top - EPS) dep.top -= amount
      }
    }
    const remaining = div.paneInfos.filter((i) => i.paneId !== R.paneId)
    for (const other of container.spanners) {
      if (other === div) continue
      const rInfo = other.paneInfos.find((i) => i.paneId === R.paneId)
      if (!rInfo) continue
      for (const id of div.spannersIds) if (id !== other.spannerId && !other.spannersIds.includes(id)) other.spannersIds.push(id)
      other.paneInfos = other.paneInfos.filter((i) => i.paneId !== R.paneId)
      for (const info of remaining) {
        if (!other.paneInfos.some((i) => i.paneId === info.paneId)) other.paneInfos.push({ paneId: info.paneId, position: rInfo.position })
      }
    }
    dropped = div
    break
  }
  if (dropped) {
    const id = dropped.spannerId
    container.spanners = container.spanners.filter((s) => s !== dropped)
    for (const s of container.spanners) s.spannersIds = s.spannersIds.filter((x) => x !== id)
  }
  return grown
}
