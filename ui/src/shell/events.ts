import { invoke } from './invoke'

export interface ShellEvent<T = unknown> {
  event: string
  payload: T
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void | Promise<void>
export type UnlistenFn = () => void

export interface ListenOptions {
  /**
   * The handler consumes what it is given: the batch's delivery completes only once the promise it
   * returns has settled. The shell waits for that before it counts the events as consumed (how a
   * terminal's output is paced), so only a consumer should set it.
   */
  consumes?: boolean
}

/** Name of the page function through which the shell delivers events. */
export const EVENT_ENTRY = '__norvik_event'

const handlers = new Map<string, Set<EventHandler<any>>>()
const consumers = new WeakSet<EventHandler<any>>()

/**
 * Subscribes to an event of the back end or of another window. Every event reaches every window,
 * so subscribing needs no round trip to the shell.
 */
export function listen<T = unknown>(name: string, handler: EventHandler<T>, options: ListenOptions = {}): UnlistenFn {
  let set = handlers.get(name)
  if (!set) {
    set = new Set()
    handlers.set(name, set)
  }
  const entry = handler as EventHandler<any>
  if (options.consumes) consumers.add(entry)
  set.add(entry)
  return () => {
    const current = handlers.get(name)
    current?.delete(entry)
    if (current && current.size === 0) handlers.delete(name)
  }
}

/** Sends an event to every window, this one included (the shell echoes it back). */
export function emit(name: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit', { event: name, payload: payload ?? null })
}

const settled = () => {}

function deliver(event: string, payload: unknown, consuming: Promise<unknown>[]): void {
  const set = handlers.get(event)
  if (!set) return
  // A copy, so a handler that unlistens while running does not disturb this delivery.
  for (const handler of [...set]) {
    try {
      const result = handler({ event, payload })
      if (result && consumers.has(handler)) consuming.push(Promise.resolve(result).then(settled, settled))
    } catch (e) {
      console.error(`handler of event "${event}" failed:`, e)
    }
  }
}

/**
 * Delivers what the shell pushed: an array of {event, payload} in arrival order, or one event given as
 * (name, payload). Malformed entries are skipped. Every handler runs at once; the answer, when
 * there is one, settles once every consumer has consumed its part (never rejects).
 */
export function dispatchShellEvents(batch: unknown, payload?: unknown): Promise<void> | undefined {
  const consuming: Promise<unknown>[] = []
  if (typeof batch === 'string') {
    deliver(batch, payload ?? null, consuming)
  } else if (Array.isArray(batch)) {
    for (const item of batch) {
      if (item && typeof item === 'object' && typeof (item as ShellEvent).event === 'string') {
        deliver((item as ShellEvent).event, (item as ShellEvent).payload ?? null, consuming)
      }
    }
  }
  if (!consuming.length) return undefined
  return Promise.all(consuming).then(settled)
}

/** Installs the entry point once; it cannot be replaced afterwards. */
export function installEventEntry(target: Window = window): void {
  if (Object.prototype.hasOwnProperty.call(target, EVENT_ENTRY)) return
  Object.defineProperty(target, EVENT_ENTRY, {
    value: dispatchShellEvents,
    writable: false,
    configurable: false,
    enumerable: false,
  })
}

/** For tests: forget every subscription. */
export function clearListeners(): void {
  handlers.clear()
}
