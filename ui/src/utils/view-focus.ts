/** Clears the keyboard focus of every terminal view; the terminal page registers the real one. */
let clearAll: () => void = () => {}

export function registerViewFocusClear(fn: (() => void) | null): void {
  clearAll = fn ?? (() => {})
}

export function clearAllViewFocus(): void {
  clearAll()
}
