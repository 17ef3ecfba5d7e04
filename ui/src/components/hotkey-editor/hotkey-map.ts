/** Action identifier → its chords, in the order the back end answered. */
export type HotkeyMap = Record<string, string[]>

const TAB_NUMBER = /^tab-(\d+)$/

/**
 * The actions in the order the back end answered, except that the numbered tab actions take their
 * places among themselves by number: the back end keeps its keys sorted as text, which would list
 * "tab-10" between "tab-1" and "tab-2".
 */
export function actionsInOrder(map: HotkeyMap): string[] {
  const actions = Object.keys(map)
  const number = (action: string) => Number(TAB_NUMBER.exec(action)?.[1])
  const slots = actions.flatMap((action, i) => (TAB_NUMBER.test(action) ? [i] : []))
  const tabs = slots.map((i) => actions[i]).sort((a, b) => number(a) - number(b))
  slots.forEach((slot, k) => (actions[slot] = tabs[k]))
  return actions
}

/** The map as answered, or an empty one when the reply is not an object of chord lists. */
export function readHotkeyMap(reply: unknown): HotkeyMap {
  if (!reply || typeof reply !== 'object' || Array.isArray(reply)) return {}
  const map: HotkeyMap = {}
  for (const [action, chords] of Object.entries(reply as Record<string, unknown>)) {
    map[action] = Array.isArray(chords) ? chords.filter((c): c is string => typeof c === 'string') : []
  }
  return map
}

/** The action's list with `oldChord` replaced in place by `chord`, or `chord` appended when adding. */
export function withChord(list: readonly string[], oldChord: string | undefined, chord: string): string[] {
  const next = [...list]
  const at = oldChord === undefined ? -1 : next.indexOf(oldChord)
  if (at >= 0) next[at] = chord
  else next.push(chord)
  return next
}

export function withoutChord(list: readonly string[], index: number): string[] {
  return list.filter((_, i) => i !== index)
}

export function sameChord(a: string | undefined, b: string | undefined): boolean {
  return a !== undefined && b !== undefined && a.toLowerCase() === b.toLowerCase()
}

/**
 * Whether another binding already holds `chord`. Matching ignores letter case, while the back end's
 * check compares exactly, so a stored "Ctrl-ALT-Shift-I" must be caught here or the same keys would
 * end up bound twice. The binding being replaced does not count.
 */
export function chordTaken(map: HotkeyMap, action: string, oldChord: string | undefined, chord: string): boolean {
  for (const [id, chords] of Object.entries(map)) {
    let skip = id === action && oldChord !== undefined
    for (const c of chords) {
      if (skip && c === oldChord) {
        skip = false
        continue
      }
      if (sameChord(c, chord)) return true
    }
  }
  return false
}
