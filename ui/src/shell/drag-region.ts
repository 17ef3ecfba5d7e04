import { invoke } from './invoke'

/** Elements carrying this attribute move the window when dragged with the primary button. */
export const DRAG_REGION_ATTR = 'data-norvik-drag-region'

export function isInDragRegion(target: EventTarget | null): boolean {
  if (!target || !(target as Element).closest) return false
  const region = (target as Element).closest(`[${DRAG_REGION_ATTR}]`)
  return region !== null && region.getAttribute(DRAG_REGION_ATTR) !== 'false'
}

/** Installs the one document listener; the shell starts the move from the press it saw. */
export function installDragRegion(doc: Document = document): () => void {
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || !isInDragRegion(e.target)) return
    invoke('plugin:window|start_dragging').catch((err) => console.error('window drag failed:', err))
  }
  doc.addEventListener('mousedown', onMouseDown)
  return () => doc.removeEventListener('mousedown', onMouseDown)
}
