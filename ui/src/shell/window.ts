import { invoke } from './invoke'
import { currentLabel } from './app'

export const MAIN_WINDOW_LABEL = 'Norvik'

export interface WindowOptions {
  title?: string
  /** An application route, starting with "/". */
  url: string
  width?: number
  height?: number
  transparent?: boolean
  resizable?: boolean
  decorations?: boolean
  center?: boolean
  focus?: boolean
  shadow?: boolean
  theme?: 'light' | 'dark' | null
}

type ErrorHandler = (error: unknown) => void

/** One window of the application; `label` null means the calling window. */
export class WindowHandle {
  private readonly errorHandlers = new Set<ErrorHandler>()
  private lastError: { error: unknown } | null = null

  constructor(private readonly target: string | null) {}

  get label(): string {
    return this.target ?? currentLabel()
  }

  private call<T>(command: string): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, this.target === null ? {} : { label: this.target })
  }

  minimize(): Promise<void> {
    return this.call('minimize')
  }
  /** Resolves once the window reports its new state, so `isMaximized` right after is accurate. */
  toggleMaximize(): Promise<void> {
    return this.call('toggle_maximize')
  }
  async isMaximized(): Promise<boolean> {
    return Boolean(await this.call<boolean>('is_maximized'))
  }
  async isMinimized(): Promise<boolean> {
    return Boolean(await this.call<boolean>('is_minimized'))
  }
  show(): Promise<void> {
    return this.call('show')
  }
  setFocus(): Promise<void> {
    return this.call('set_focus')
  }
  /** Closes like the user would: the page still gets its "beforeunload". */
  close(): Promise<void> {
    return this.call('close')
  }

  /** Called when creating this window failed (for example, its label was taken). */
  onError(handler: ErrorHandler): () => void {
    this.errorHandlers.add(handler)
    if (this.lastError) {
      const { error } = this.lastError
      queueMicrotask(() => handler(error))
    }
    return () => this.errorHandlers.delete(handler)
  }

  /** @internal */
  reportError(error: unknown): void {
    this.lastError = { error }
    for (const handler of [...this.errorHandlers]) handler(error)
  }
}

const current = new WindowHandle(null)

export function currentWindow(): WindowHandle {
  return current
}

/** The window with this label, or null when there is none. */
export async function windowByLabel(label: string): Promise<WindowHandle | null> {
  const labels = await invoke<string[]>('plugin:window|get_all_windows')
  return Array.isArray(labels) && labels.includes(label) ? new WindowHandle(label) : null
}

/**
 * Opens a new window. The handle comes back at once; a refused creation reaches the handle's
 * `onError` handlers (also those added right after this call). `created` settles with the outcome.
 */
export function createWindow(label: string, options: WindowOptions): WindowHandle & { created: Promise<boolean> } {
  const handle = new WindowHandle(label) as WindowHandle & { created: Promise<boolean> }
  handle.created = invoke<void>('plugin:window|create', { options: { ...options, label } }).then(
    () => true,
    (error) => {
      handle.reportError(error)
      return false
    },
  )
  return handle
}
