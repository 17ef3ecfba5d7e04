import type { App, Directive } from 'vue'
import { debounce } from '@/utils/debounce'

export interface DebounceBinding {
  event: string
  fn: (...args: unknown[]) => void
  delay?: number
}

const listeners = new WeakMap<HTMLElement, { event: string; handler: (...args: unknown[]) => void; cancel: () => void }>()

/** v-debounce="{ event: 'click', fn, delay: 200 }": `fn` runs once the events have paused. */
export const debounceDirective: Directive<HTMLElement, DebounceBinding> = {
  mounted(el, binding) {
    const { event, fn, delay } = binding.value
    const handler = debounce((...args: unknown[]) => fn(...args), delay ?? 300)
    el.addEventListener(event, handler)
    listeners.set(el, { event, handler, cancel: handler.cancel })
  },
  beforeUnmount(el) {
    const entry = listeners.get(el)
    if (!entry) return
    entry.cancel()
    el.removeEventListener(entry.event, entry.handler)
    listeners.delete(el)
  },
}

export function setupDirectives(app: App): void {
  app.directive('debounce', debounceDirective)
}
