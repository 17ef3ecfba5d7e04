/** What a dragged terminal tab carries to a split-screen drop target. */
export interface TabDragData {
  fullPath: string
  dragType: 'tab-transfer'
}

let current: TabDragData | null = null

export function setDragData(data: TabDragData): void {
  current = data
}

export function getDragData(): TabDragData | null {
  return current
}

export function clearDragData(): void {
  current = null
}

/** Puts the data on a drag event as JSON, under the two types drop targets read. */
export function putDragData(event: DragEvent, data: TabDragData): void {
  const json = JSON.stringify(data)
  event.dataTransfer?.setData('application/json', json)
  event.dataTransfer?.setData('text/plain', json)
}
