import { computed } from 'vue'
import { useThemeVars } from 'naive-ui'
import { legibleColour, type TagType } from '@/utils/docker'

/**
 * Tag and badge colours from the theme's status colours, made readable where they stand: a
 * status colour is a bright mid tone, which as text on a light card (or under white text on a
 * badge) reads too faintly. The hue stays the theme's.
 */
export function useStatusColours() {
  const vars = useThemeVars()
  const base = (type: Exclude<TagType, 'default'>) => vars.value[`${type}Color`]

  /** NTag colours: the text in the status colour, readable on the card (rows tint it a little, hence 3.6). */
  const tag = (type: TagType) => {
    if (type === 'default') return undefined
    return { color: 'transparent', textColor: legibleColour(base(type), vars.value.cardColor, 3.6), borderColor: base(type) }
  }
  /** A badge's (or a filled button's) fill under white text. */
  const badge = (type: 'success' | 'error' | 'warning') => legibleColour(vars.value[`${type}Color`], '#ffffff', 3.6)

  return { tag, badge, vars: computed(() => vars.value) }
}
