import { defineStore } from 'pinia'
import { markRaw } from 'vue'

/** What the split screen needs of a live terminal view to show it inside another tab's layout. */
export interface SplitPlanRef {
  /** The view's root element, moved into a pane's box while it is shown there. */
  element(): HTMLElement | null
  channelId: string
  /** Fits the view's terminal at once. */
  fit(): void
  configureColors(dark: boolean): void
}

export const useSplitPlanStore = defineStore('split-plan-store', {
  state: () => ({ splitPlanRefs: new Map<string, SplitPlanRef>() }),
  getters: {
    getAllChannelIds(state): string[] {
      return [...state.splitPlanRefs.values()].map((r) => r.channelId)
    },
  },
  actions: {
    registerSplitPlanRef(containerId: string, ref: SplitPlanRef) {
      if (!containerId) {
        console.warn('a split-plan entry needs a container id')
        return
      }
      this.splitPlanRefs.set(containerId, markRaw(ref))
    },
    unregisterSplitPlanRef(containerId: string) {
      if (!containerId) {
        console.warn('a split-plan entry needs a container id')
        return
      }
      this.splitPlanRefs.delete(containerId)
    },
    clearAllSplitPlanRefs() {
      this.splitPlanRefs.clear()
    },
    resetSplitPlanStore() {
      this.splitPlanRefs.clear()
    },
    getSplitPlanRef(containerId: string): SplitPlanRef | undefined {
      return this.splitPlanRefs.get(containerId)
    },
    hasSplitPlanRef(containerId: string): boolean {
      return this.splitPlanRefs.has(containerId)
    },
  },
})
