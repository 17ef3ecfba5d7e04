import { openExternal } from '@/shell'

/** Only web addresses leave the terminal, and only to the system browser; the page never navigates. */
export function isWebAddress(text: string): boolean {
  try {
    const url = new URL(text)
    return url.protocol === 'http:' || url.protocol === 'https:'
  } catch {
    return false
  }
}

export function openWebAddress(event: MouseEvent | undefined, text: string): void {
  event?.preventDefault()
  if (!isWebAddress(text)) return
  openExternal(text).catch((e) => console.warn('opening a link failed:', e))
}
