/** What a dragged terminal tab brings to a drop target, read from its full path's query. */
export interface PendingDrop {
  fullPath: string
  dragType: string
  channelId: string | null
  sessionId: string | null
  sessionType: string | null
  dockerContainerId: string | null
  connectionKey: string | null
}

export function readPendingDrop(data: { fullPath: string; dragType: string } | null): PendingDrop | null {
  if (!data || typeof data.fullPath !== 'string') return null
  let url: URL
  try {
    url = new URL(data.fullPath, 'norvik://app/')
  } catch {
    return null
  }
  const q = url.searchParams
  return {
    fullPath: data.fullPath,
    dragType: data.dragType,
    channelId: q.get('channelId'),
    sessionId: q.get('sessionId'),
    sessionType: q.get('sessionType'),
    dockerContainerId: q.get('dockerContainerId'),
    connectionKey: q.get('connectionKey'),
  }
}

/**
 * A divider drag in percent of the layout: the divider follows the pointer within its range, and on
 * release only the displacement actually made is applied.
 */
export class DividerDrag {
  private start = 0
  private pos = 0
  private total = 0
  private atLimit = false

  begin(position: number): void {
    this.start = position
    this.pos = position
    this.total = 0
    this.atLimit = false
  }

  /** One pointer movement, in percent; returns the divider's new position. */
  move(delta: number, min: number, max: number): number {
    if (!this.atLimit) this.total += delta
    this.pos = Math.min(max, Math.max(min, this.pos + delta))
    this.atLimit = this.pos === min || this.pos === max
    return this.pos
  }

  runningTotal(): number {
    return this.total
  }

  position(): number {
    return this.pos
  }

  /** The displacement to apply. */
  end(): number {
    return this.pos - this.start
  }
}
