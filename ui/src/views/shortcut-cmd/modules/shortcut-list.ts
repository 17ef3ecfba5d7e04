import { computed, ref } from 'vue'
import { GroupType, groupList, type Group } from '@/service/env'
import { shortcutCmdFind, type ShortcutCmdLink, type ShortcutCmdRow } from '@/service/shortcut-cmd'
import { useCardList } from '@/composables/card-list'
import { shown } from '@/utils/shown'

export interface ShortcutCmdListOptions {
  /** What an empty search is sent as. */
  blankSearch: '' | null
  /** Whether a failed reload of the tags keeps the ones shown (else the cards show no tag). */
  keepGroupsOnFailure: boolean
}

/**
 * The shortcut commands as cards, filtered by a tag ("全部": every tag) and a search text, each with
 * the names of its tags that are loaded.
 */
export function useShortcutCmdList(options: ShortcutCmdListOptions) {
  const groups = ref<Group[]>([])
  const cards = useCardList<[ShortcutCmdRow, ShortcutCmdLink[]]>('-1', (groupId, search) =>
    shown(shortcutCmdFind(groupId, search || options.blankSearch), '失败'),
  )

  const groupOptions = computed(() => [{ label: '全部', value: '-1' }, ...groups.value.map((g) => ({ label: g.name, value: g.id }))])
  const groupName = (id: string) => groups.value.find((g) => g.id === id)?.name

  async function load() {
    groups.value = await groupList(GroupType.ShortcutCmd).catch(() => (options.keepGroupsOnFailure ? groups.value : []))
    await cards.loadList()
  }

  return { ...cards, groupOptions, groupName, load }
}
