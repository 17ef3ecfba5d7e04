import { describe, expect, it } from 'vitest'
import { GESTURE_WINDOW_MS, OutputFollower } from './output-follower'

/** A buffer whose viewport moves only when told; scrollToBottom puts it on the last line. */
function fakeTerminal() {
  const active = { viewportY: 100, baseY: 100 }
  let pins = 0
  return {
    active,
    pins: () => pins,
    term: {
      buffer: { active },
      scrollToBottom: () => {
        pins++
        active.viewportY = active.baseY
      },
    },
  }
}

type Step =
  | ['output', number] // output moved the bottom by n lines, the viewport stayed
  | ['stale', number] // the viewport jumped n lines up with no gesture (a late scroll event)
  | ['gesture-up', number] // the user scrolled n lines up
  | ['gesture-bottom']
  | ['input']
  | ['wait', number]

function play(steps: Step[]) {
  let clock = 10_000
  const t = fakeTerminal()
  const f = new OutputFollower(t.term, () => clock)
  for (const step of steps) {
    switch (step[0]) {
      case 'output':
        t.active.baseY += step[1]
        break
      case 'stale':
        t.active.viewportY -= step[1]
        break
      case 'gesture-up':
        f.gesture()
        t.active.viewportY -= step[1]
        break
      case 'gesture-bottom':
        f.gesture()
        t.active.viewportY = t.active.baseY
        break
      case 'input':
        f.follow()
        t.term.scrollToBottom()
        break
      case 'wait':
        clock += step[1]
        break
    }
    f.check()
  }
  return { atBottom: t.active.viewportY >= t.active.baseY, offset: t.active.baseY - t.active.viewportY }
}

describe('OutputFollower', () => {
  const later = GESTURE_WINDOW_MS + 1
  it.each<[string, Step[], boolean]>([
    ['a late scroll event while following is undone', [['stale', 40], ['output', 10]], true],
    ['output alone keeps the view on the last line', [['output', 30]], true],
    ['the user scrolling up is kept while output goes on', [['gesture-up', 20], ['wait', later], ['output', 50]], false],
    ['a late event after the user came back down is undone', [['gesture-up', 20], ['gesture-bottom'], ['wait', later], ['stale', 5]], true],
    ['typing brings a scrolled-up view back to following', [['gesture-up', 20], ['wait', later], ['input'], ['stale', 9], ['output', 3]], true],
  ])('%s', (_name, steps, atBottom) => {
    expect(play(steps).atBottom).toBe(atBottom)
  })

  it('a view scrolled up by the user keeps its place, the emulator moves it, not the follower', () => {
    const t = fakeTerminal()
    let clock = 0
    const f = new OutputFollower(t.term, () => clock)
    f.gesture()
    t.active.viewportY = 10
    f.check()
    clock += GESTURE_WINDOW_MS * 4
    t.active.baseY += 1000
    f.check()
    expect(t.pins()).toBe(0)
    expect(t.active.viewportY).toBe(10)
  })
})
