import { reactive } from 'vue'
import type { PaginationProps } from 'naive-ui'

/** One table's paging: 10 rows at first, 10/20/50 to choose from, a quick jumper; kept while the page lives. */
export function usePagination(): PaginationProps {
  const p: PaginationProps = reactive({
    page: 1,
    pageSize: 10,
    pageSizes: [10, 20, 50],
    showSizePicker: true,
    showQuickJumper: true,
    onUpdatePage: (page: number) => {
      p.page = page
    },
    onUpdatePageSize: (size: number) => {
      p.pageSize = size
      p.page = 1
    },
  })
  return p
}
