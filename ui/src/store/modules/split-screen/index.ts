import { defineStore } from 'pinia'
import { localStg } from '@/utils/storage'
import { registerSplitScreenLink } from '@/store/modules/tab/split-link'
import { removePaneFrom, type Container, type Pane, type Spanner } from './geometry'
import { useSplitPlanStore } from './plan'

export * from './geometry'
export { useSplitPlanStore } from './plan'

const STORAGE_KEY = 'split-screen-state'

interface StoredState {
  activeContainerId: string | null
  containers: Record<string, Container>
}

const isNum = (v: unknown) => typeof v === 'number' && Number.isFinite(v)

function validPane(p: unknown): p is Pane {
  if (!p || typeof p !== 'object') return false
  const x = p as Pane
  return typeof x.paneId === 'string' && isNum(x.width) && isNum(x.height) && isNum(x.top) && isNum(x.left) &&
    !!x.addData && typeof x.addData === 'object'
}

function validSpanner(s: unknown): s is Spanner {
  if (!s || typeof s !== 'object') return false
  const x = s as Spanner
  return typeof x.spannerId === 'string' && (x.direction === 'horizontal' || x.direction === 'vertical') &&
    isNum(x.top) && isNum(x.left) && Array.isArray(x.paneInfos) && isNum(x.min) && isNum(x.max)
}

/** A stored record of the wrong shape gives no layouts; restoring never throws. */
export function readStoredState(value: unknown): { activeContainerId: string | null; containers: Map<string, Container> } {
  const empty = { activeContainerId: null, containers: new Map<string, Container>() }
  try {
    if (!value || typeof value !== 'object' || Array.isArray(value)) return empty
    const v = value as Partial<StoredState>
    if (!v.containers || typeof v.containers !== 'object' || Array.isArray(v.containers)) return empty
    const containers = new Map<string, Container>()
    for (const [id, c] of Object.entries(v.containers)) {
      if (!c || typeof c !== 'object' || !Array.isArray(c.panes) || !c.panes.every(validPane)) return empty
      const spanners = Array.isArray(c.spanners) ? c.spanners : []
      if (!spanners.every(validSpanner)) return empty
      containers.set(id, {
        containerId: id,
        panes: c.panes,
        spanners: spanners.map((s) => ({ ...s, spannersIds: Array.isArray(s.spannersIds) ? s.spannersIds : [] })),
        ...(typeof c.selectedPaneId === 'string' ? { selectedPaneId: c.selectedPaneId } : {}),
      })
    }
    const active = typeof v.activeContainerId === 'string' ? v.activeContainerId : null
    return { activeContainerId: active, containers }
  } catch {
    return empty
  }
}

export const useSplitScreenStore = defineStore('split-screen-store', {
  state: () => {
    const stored = readStoredState(localStg.get(STORAGE_KEY))
    return { containers: stored.containers, activeContainerId: stored.activeContainerId as string | null }
  },
  actions: {
    saveLocalStorage() {
      const containers: Record<string, Container> = {}
      for (const [id, c] of this.containers) containers[id] = c
      try {
        localStg.set(STORAGE_KEY, JSON.parse(JSON.stringify({ activeContainerId: this.activeContainerId ?? null, containers })))
      } catch (e) {
        console.error('saving the split-screen layout failed:', e)
      }
    },
    initContainer(containerId: string) {
      this.containers.set(containerId, { containerId, panes: [], spanners: [] })
    },
    setPanes(containerId: string, panes: Pane[]) {
      const c = this.containers.get(containerId)
      if (!c) return
      c.panes = panes
      this.saveLocalStorage()
    },
    addPane(containerId: string, pane: Pane) {
      const c = this.containers.get(containerId)
      if (!c) return
      c.panes.push(pane)
      if (pane.paneId !== containerId) this.containers.delete(pane.paneId)
      this.saveLocalStorage()
    },
    /** Returns the ids of the panes that changed size, so their terminals can be fitted. */
    removePane(containerId: string, paneId: string): string[] {
      const c = this.containers.get(containerId)
      if (!c) return []
      const grown = removePaneFrom(c, paneId)
      if (grown === null) this.containers.delete(containerId)
      useSplitPlanStore().unregisterSplitPlanRef(paneId)
      if (this.activeContainerId === paneId) this.activeContainerId = null
      this.saveLocalStorage()
      return grown ?? []
    },
    addSpanner(containerId: string, spanner: Spanner) {
      const c = this.containers.get(containerId)
      if (!c) return
      c.spanners.push(spanner)
      this.saveLocalStorage()
    },
    getSpanners(containerId: string): Spanner[] {
      const c = this.containers.get(containerId)
      if (!c) return []
      if (!c.spanners) c.spanners = []
      return c.spanners
    },
    getPanes(containerId: string): Pane[] {
      return this.containers.get(containerId)?.panes ?? []
    },
    getPane(containerId: string, paneId: string): Pane | undefined {
      return this.getPanes(containerId).find((p) => p.paneId === paneId)
    },
    getContainer(containerId: string): Container | undefined {
      return this.containers.get(containerId)
    },
    hasContainer(containerId: string): boolean {
      return this.containers.has(containerId)
    },
    hasPanes(containerId: string): boolean {
      return this.getPanes(containerId).length > 0
    },
    getAllContainerIds(): string[] {
      return [...this.containers.keys()]
    },
    isSplitScreen(paneId: string): boolean {
      return this.getContainerIdByPaneId(paneId) !== null
    },
    getContainerIdByPaneId(paneId: string): string | null {
      for (const [id, c] of this.containers) if (c.panes.some((p) => p.paneId === paneId)) return id
      return null
    },
    setActiveContainerId(id: string | null) {
      this.activeContainerId = id
    },
    getActiveContainerId(): string | null {
      return this.activeContainerId
    },
    setSelectedPaneId(paneId: string) {
      const c = this.activeContainerId ? this.containers.get(this.activeContainerId) : undefined
      if (c) c.selectedPaneId = paneId
    },
    getSelectedPaneId(): string | undefined {
      return this.activeContainerId ? this.containers.get(this.activeContainerId)?.selectedPaneId : undefined
    },
    clearContainers(containerId: string) {
      const c = this.containers.get(containerId)
      this.containers.delete(containerId)
      const plan = useSplitPlanStore()
      for (const p of c?.panes ?? []) plan.unregisterSplitPlanRef(p.paneId)
      this.saveLocalStorage()
    },
    clearAllContainers() {
      this.containers.clear()
      this.activeContainerId = null
      this.saveLocalStorage()
    },
  },
})

/** Lets the tab list reach the layouts without importing this store (it is created lazily). */
export function linkSplitScreenToTabs(): void {
  registerSplitScreenLink({
    hasContainer: (fullPath) => useSplitScreenStore().hasContainer(fullPath),
    clearContainer: (fullPath) => {
      const store = useSplitScreenStore()
      const panes = store.getPanes(fullPath).map((p) => p.paneId)
      store.clearContainers(fullPath)
      return panes
    },
    canTransferTab: (fullPath) => {
      const store = useSplitScreenStore()
      return fullPath !== store.activeContainerId && store.getPanes(fullPath).length === 1
    },
  })
}

export { readPendingDrop, DividerDrag, type PendingDrop } from './drag'
