/**
 * Set on the document element by the desktop shell when the window shows nothing of what lies
 * behind it (no compositor, or a window that is not transparent): outside rounded corners it would
 * show the view's own background, a light wedge at each corner of a dark window.
 */
export const OPAQUE_WINDOW_ATTRIBUTE = 'data-opaque-window'

/** Whether the window's corners are drawn square: only a window that shows through may round them. */
export function squareWindowCorners(root: HTMLElement = document.documentElement): boolean {
  return root.hasAttribute(OPAQUE_WINDOW_ATTRIBUTE)
}
