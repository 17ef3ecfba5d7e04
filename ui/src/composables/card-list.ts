import { onActivated, onMounted, ref, type Ref } from 'vue'

/**
 * One load per showing of a page that is kept alive: the first mount, then every reactivation
 * (the first activation follows the mount at once and would load a second time).
 */
export function useLoadPerShowing(load: () => unknown) {
  let justMounted = false
  onMounted(() => {
    justMounted = true
    void load()
  })
  onActivated(() => {
    if (justMounted) {
      justMounted = false
      return
    }
    void load()
  })
}

/**
 * The cards of a page filtered by a group and a search text. `find` shows its own failure; a failed
 * load keeps the cards shown.
 */
export function useCardList<Item>(firstGroup: string, find: (groupId: string, search: string) => Promise<Item[]>) {
  const groupId = ref(firstGroup)
  const search = ref('')
  const list = ref([]) as Ref<Item[]>

  async function loadList() {
    list.value = await find(groupId.value, search.value).catch(() => list.value)
  }

  return { groupId, search, list, loadList }
}

/**
 * The card the form beside the list edits (none: the form adds a new one), and the removal of a card
 * after the user confirmed it. `remove` shows its own failure; the form lets go of a removed card.
 */
export function useEditedCard(loadList: () => Promise<void>) {
  const editing = ref<string | null>(null)

  function confirmRemove(id: string, content: string, remove: (id: string) => Promise<unknown>) {
    window.$dialog?.warning({
      title: '警告',
      content,
      positiveText: '确定',
      onPositiveClick: async () => {
        await remove(id).catch(() => {})
        if (editing.value === id) editing.value = null
        await loadList()
      },
    })
  }

  return { editing, confirmRemove }
}
