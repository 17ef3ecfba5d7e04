import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { localStg } from '@/utils/storage'
import {
  applyDividerMove,
  clampDivider,
  dropPosition,
  readStoredState,
  removePaneFrom,
  splitPane,
  useSplitScreenStore,
  useSplitPlanStore,
  linkSplitScreenToTabs,
  type Container,
  type DropPosition,
  type Pane,
} from './index'
import { splitScreenLink } from '@/store/modules/tab/split-link'

const full = (id: string): Pane => ({ paneId: id, fullPath: id, width: 100, height: 100, top: 0, left: 0, addData: { channelId: 'c-' + id, sessionId: 's' }, type: 0 })
const incoming = (id: string) => ({ paneId: id, addData: { channelId: 'c-' + id, sessionId: 's' }, type: 0 })
const geo = (p: Pane) => [p.width, p.height, p.top, p.left]

function split(c: Container, targetId: string, pos: DropPosition, newId: string, spannerId = 'd-' + newId) {
  const T = c.panes.find((p) => p.paneId === targetId)!
  const { pane, spanner } = splitPane(c, T, pos, incoming(newId), spannerId)
  c.panes.push(pane)
  c.spanners.push(spanner)
  return { pane, spanner }
}

describe('drop position', () => {
  it.each([
    [0.4, 0.1, 'top'],
    [0.4, 0.6, 'bottom'],
    [0.7, 0.5, 'bottom'],
    [0.1, 0.1, 'left'],
    [0.1, 0.9, 'left'],
    [0.5, 0.0, 'top'],
    [0.25, 0.1, 'left'],
    [0.75, 0.1, 'right'],
    [0.9, 0.9, 'right'],
  ])('x %f, y %f → %s', (x, y, pos) => expect(dropPosition(x, y)).toBe(pos))
})

describe('splitting', () => {
  it.each<[DropPosition, number[], number[], object]>([
    ['right', [50, 100, 0, 50], [50, 100, 0, 0], { direction: 'vertical', height: 100, top: 0, left: 50, min: 20, max: 80 }],
    ['left', [50, 100, 0, 0], [50, 100, 0, 50], { direction: 'vertical', height: 100, top: 0, left: 50, min: 20, max: 80 }],
    ['top', [100, 50, 0, 0], [100, 50, 50, 0], { direction: 'horizontal', width: 100, top: 50, left: 0, min: 20, max: 80 }],
    ['bottom', [100, 50, 50, 0], [100, 50, 0, 0], { direction: 'horizontal', width: 100, top: 50, left: 0, min: 20, max: 80 }],
  ])('a %s drop on a full pane', (pos, p, t, divider) => {
    const c: Container = { containerId: 'A', panes: [full('A')], spanners: [] }
    const { pane, spanner } = split(c, 'A', pos, 'B')
    expect(geo(pane)).toEqual(p)
    expect(geo(c.panes[0])).toEqual(t)
    expect(spanner).toMatchObject(divider)
  })

  it('a second split links with the existing divider', () => {
    const c: Container = { containerId: 'A', panes: [full('A')], spanners: [] }
    const first = split(c, 'A', 'right', 'B').spanner
    const second = split(c, 'B', 'bottom', 'C').spanner
    // C borders the first divider too, on the same side as B
    expect(first.paneInfos).toContainEqual({ paneId: 'C', position: 'right' })
    expect(first.spannersIds).toEqual([second.spannerId])
    expect(second).toMatchObject({ direction: 'horizontal', width: 50, top: 50, left: 50, min: 20, max: 80 })
    // a same-direction split on the far side hands the border over to the new pane
    const c2: Container = { containerId: 'A', panes: [full('A')], spanners: [] }
    const d1 = split(c2, 'A', 'right', 'B').spanner
    split(c2, 'A', 'right', 'C')
    expect(d1.paneInfos).toContainEqual({ paneId: 'C', position: 'left' })
    expect(d1.paneInfos.some((i) => i.paneId === 'A')).toBe(false)
  })
})

describe('dragging a divider', () => {
  it('the movement is clamped to the range and only the displacement is applied on release', () => {
    const c: Container = { containerId: 'A', panes: [full('A')], spanners: [] }
    const { spanner } = split(c, 'A', 'right', 'B')
    const end = clampDivider(spanner, spanner.left, 45)
    expect(end).toBe(80)
    applyDividerMove(c, spanner.spannerId, end - spanner.left)
    expect(geo(c.panes[0])).toEqual([80, 100, 0, 0])
    expect(geo(c.panes[1])).toEqual([20, 100, 0, 80])
    expect(spanner.left).toBe(80)
    expect(spanner).toMatchObject({ min: 20, max: 80 })
    expect(clampDivider(spanner, spanner.left, -90)).toBe(20)
  })

  it('a dependent divider follows: one starting on the moved divider moves with it', () => {
    const c: Container = { containerId: 'A', panes: [full('A')], spanners: [] }
    const h = split(c, 'A', 'bottom', 'B').spanner // A top half, B bottom half
    const v = split(c, 'B', 'right', 'C').spanner // the bottom half split left/right
    expect(h.spannersIds).toEqual([v.spannerId])
    applyDividerMove(c, h.spannerId, 10)
    expect(v).toMatchObject({ top: 60, height: 40 })
    expect(geo(c.panes.find((p) => p.paneId === 'A')!)).toEqual([100, 60, 0, 0])
    expect(geo(c.panes.find((p) => p.paneId === 'B')!)).toEqual([50, 40, 60, 0])
    expect(geo(c.panes.find((p) => p.paneId === 'C')!)).toEqual([50, 40, 60, 50])
  })
})

describe('removing a pane', () => {
  it('one of two panes: the other is full size again and the divider goes', () => {
    const c: Container = { containerId: 'A', panes: [full('A')], spanners: [] }
    split(c, 'A', 'right', 'B')
    expect(removePaneFrom(c, 'B')).toEqual(['A'])
    expect(geo(c.panes[0])).toEqual([100, 100, 0, 0])
    expect(c.spanners).toEqual([])
    expect(removePaneFrom(c, 'A')).toBeNull()
  })

  it('the left pane of two: the right one moves left and grows', () => {
    const c: Container = { containerId: 'A', panes: [full('A')], spanners: [] }
    split(c, 'A', 'left', 'B')
    removePaneFrom(c, 'B')
    expect(geo(c.panes[0])).toEqual([100, 100, 0, 0])
  })

  it('with dependent dividers: the merged neighbours and the dividers ending on it take the space', () => {
    const c: Container = { containerId: 'A', panes: [full('A')], spanners: [] }
    split(c, 'A', 'right', 'B') // A | B
    const h = split(c, 'B', 'bottom', 'C').spanner // B over C on the right
    removePaneFrom(c, 'A')
    const B = c.panes.find((p) => p.paneId === 'B')!
    const C = c.panes.find((p) => p.paneId === 'C')!
    expect(geo(B)).toEqual([100, 50, 0, 0])
    expect(geo(C)).toEqual([100, 50, 50, 0])
    expect(c.spanners).toHaveLength(1)
    expect(h).toMatchObject({ width: 100, left: 0 })
  })
})

describe('the store', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
  })

  it.each<[string, unknown]>([
    ['nothing stored', null],
    ['a container without a pane list', { activeContainerId: 'a', containers: { a: { containerId: 'a' } } }],
    ['a pane without numeric geometry', { activeContainerId: null, containers: { a: { panes: [{ paneId: 'x', width: '50' }] } } }],
    ['containers of the wrong type', { containers: [1, 2] }],
    ['a list', [1]],
    ['a divider of no known direction', { containers: { a: { panes: [full('a')], spanners: [{ spannerId: 'd', direction: 'diag', top: 0, left: 0, paneInfos: [], min: 0, max: 0 }] } } }],
  ])('restoring %s gives no layouts', (_label, value) => {
    expect(readStoredState(value).containers.size).toBe(0)
  })

  it('every change persists, and a new store reads the layout back', () => {
    const store = useSplitScreenStore()
    store.initContainer('/t?a')
    store.setPanes('/t?a', [full('/t?a')])
    store.setActiveContainerId('/t?a')
    store.addPane('/t?a', { ...full('/t?b'), fullPath: undefined })
    setActivePinia(createPinia())
    const again = useSplitScreenStore()
    expect(again.getPanes('/t?a').map((p) => p.paneId)).toEqual(['/t?a', '/t?b'])
    expect(again.isSplitScreen('/t?b')).toBe(true)
    expect(again.getContainerIdByPaneId('/t?b')).toBe('/t?a')
  })

  it('an expired record starts empty', () => {
    localStg.set('split-screen-state', { activeContainerId: null, containers: { a: { containerId: 'a', panes: [full('a')], spanners: [] } } }, -1)
    expect(useSplitScreenStore().getAllContainerIds()).toEqual([])
  })

  it('addPane deletes the dragged tab\'s own container; clearing reports the panes to the tab list', () => {
    const store = useSplitScreenStore()
    const plan = useSplitPlanStore()
    linkSplitScreenToTabs()
    for (const id of ['/a', '/b']) {
      store.initContainer(id)
      store.setPanes(id, [full(id)])
    }
    store.setActiveContainerId('/a')
    expect(splitScreenLink().canTransferTab('/b')).toBe(true)
    expect(splitScreenLink().canTransferTab('/a')).toBe(false)
    store.addPane('/a', full('/b'))
    expect(store.hasContainer('/b')).toBe(false)
    plan.registerSplitPlanRef('/b', { element: () => null, channelId: 'x', fit: () => {}, configureColors: () => {} })
    expect(splitScreenLink().clearContainer('/a')).toEqual(['/a', '/b'])
    expect(store.hasContainer('/a')).toBe(false)
    expect(plan.hasSplitPlanRef('/b')).toBe(false)
  })

  it('removing the last pane deletes the container and clears it as the active one', () => {
    const store = useSplitScreenStore()
    store.initContainer('/a')
    store.setPanes('/a', [full('/a')])
    store.setActiveContainerId('/a')
    store.removePane('/a', '/a')
    expect(store.hasContainer('/a')).toBe(false)
    expect(store.getActiveContainerId()).toBeNull()
  })
})
