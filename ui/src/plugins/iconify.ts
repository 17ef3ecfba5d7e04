import { addCollection } from '@iconify/vue/offline'
import iconSets from 'virtual:norvik-icons'

/** Registers the icons bundled at build time; the offline renderer never fetches anything. */
export function setupIconify(): void {
  for (const set of iconSets) addCollection(set)
}
