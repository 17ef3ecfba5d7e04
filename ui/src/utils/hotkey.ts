import { Subject } from 'rxjs'

/**
 * Hotkey actions by name ("close-tab", "tab-3", …). The hotkey service publishes one name per key
 * press; the root, the tab list and the title bar act on the names they own.
 */
export const hotkey$ = new Subject<string>()
