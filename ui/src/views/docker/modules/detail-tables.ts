import { h } from 'vue'
import type { DataTableColumns } from 'naive-ui'
import { splitEnv } from '@/utils/docker'

export interface EnvRow {
  key: string
  value: string
}
export interface MountRow {
  Type?: string
  Source?: string
  Destination?: string
  Mode?: string
  RW?: boolean
}

/** Each "NAME=VALUE" entry split at its first "=": the value keeps any later one. */
export const envRows = (env: string[] | null | undefined): EnvRow[] => (env ?? []).map(splitEnv)

export const envColumns: DataTableColumns<EnvRow> = [
  { title: '变量名', key: 'key', width: 200 },
  { title: '值', key: 'value', ellipsis: { tooltip: true } },
]

export const mountColumns: DataTableColumns<MountRow> = [
  { title: '类型', key: 'Type', width: 80 },
  { title: '源路径', key: 'Source', ellipsis: { tooltip: true } },
  { title: '目标路径', key: 'Destination', ellipsis: { tooltip: true } },
  { title: '模式', key: 'Mode', width: 100 },
  { title: '读写', key: 'RW', width: 60, render: (m) => h('span', m.RW ? '读写' : '只读') },
]
