import { onScopeDispose, watch } from 'vue'
import { useAppStore } from '../modules/app'

/** Full-content mode and the document's fullscreen state follow each other. */
export function subscribeAppStore(): void {
  const app = useAppStore()
  const stop = watch(
    () => app.contentFull,
    (full) => {
      if (full && !document.fullscreenElement) {
        document.documentElement.requestFullscreen?.().catch((e) => console.error('fullscreen refused:', e))
      } else if (!full && document.fullscreenElement) {
        document.exitFullscreen?.().catch((e) => console.error('leaving fullscreen failed:', e))
      }
    },
  )
  const onChange = () => {
    if (!document.fullscreenElement && app.contentFull) app.setContentFull(false)
  }
  document.addEventListener('fullscreenchange', onChange)
  onScopeDispose(() => {
    stop()
    document.removeEventListener('fullscreenchange', onChange)
  })
}
