import { onActivated, onBeforeUnmount, onDeactivated, ref } from 'vue'

/**
 * Where a part of a kept-alive page stands: `shown` is false while another tab is in front (its
 * timers pause), and `ended` turns true once it unmounts (with its tab), after which a call still
 * on its way changes nothing and says nothing.
 */
export function usePageLife() {
  const shown = ref(true)
  const life = { shown, ended: false }
  onActivated(() => (shown.value = true))
  onDeactivated(() => (shown.value = false))
  onBeforeUnmount(() => (life.ended = true))
  return life
}
