import type { RouterScrollBehavior } from 'vue-router'
import { SCROLL_EL_ID, useAppStore } from '@/store/modules/app'
import { useTabStore } from '@/store/modules/tab'

/** Each tab keeps the scroll offsets of its page; restored 400 ms after the page changed. */
export const scrollBehavior: RouterScrollBehavior = (to, from) => {
  return new Promise((resolve) => {
    if (to.hash) {
      try {
        document.querySelector(to.hash)?.scrollIntoView({ behavior: 'smooth' })
      } catch {
        // a hash that is no valid selector names no element
      }
    }
    const tabStore = useTabStore()
    const { left, top } = tabStore.getTabScrollPosition(to.path)
    if (from.meta?.keepAlive) {
      const { scrollLeft, scrollTop } = useAppStore().getScrollConfig()
      tabStore.recordTabScrollPosition(from.path, { left: scrollLeft, top: scrollTop })
    }
    setTimeout(() => {
      // The router only ever scrolls the window; the page scrolls inside the layout's main region,
      // so its offsets are set there. Pages of the blank layout have no such region.
      const el = document.getElementById(SCROLL_EL_ID)
      if (el) {
        el.scrollLeft = left
        el.scrollTop = top
      }
      resolve(false)
    }, 400)
  })
}
