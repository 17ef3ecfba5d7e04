import { onBeforeUnmount, onDeactivated, watch, type Ref } from 'vue'
import { createPoll, type Poll } from './poll'

/**
 * The footer panels' poll: every 2 s while the panel's tab is selected. Leaving the page or
 * unmounting pauses it; only the tab becoming active again resumes it.
 */
export function useFooterPoll(active: Ref<boolean>, tick: () => Promise<unknown>, periodMs = 2000): Poll {
  const poll = createPoll(tick, periodMs)
  watch(active, (on) => (on ? poll.resume() : poll.pause()), { immediate: true })
  onDeactivated(() => poll.pause())
  onBeforeUnmount(() => poll.pause())
  return poll
}
