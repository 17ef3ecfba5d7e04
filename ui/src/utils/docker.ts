// Pure formatting and arithmetic of the Docker pages, kept apart so they are tested alone.
import type { BatchStartResult, DockerContainer, DockerPort } from '@/service/docker'

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB']

/** 1536 → "1.5 KB"; divides by 1024 while the value is at least 1024, up to TB. */
export function formatBytes(bytes: number | null | undefined): string {
  let value = Number(bytes) || 0
  if (value <= 0) return '0 B'
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit++
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`
}

/** "8080:80/tcp, 443/tcp", or "-" when the container publishes none. */
export function portText(ports: DockerPort[] | null | undefined): string {
  if (!ports || ports.length === 0) return '-'
  return ports.map((p) => (p.PublicPort ? `${p.PublicPort}:${p.PrivatePort}/${p.Type}` : `${p.PrivatePort}/${p.Type}`)).join(', ')
}

/** The first name without its leading "/"; a container without a name goes by its short id. */
export function containerName(c: Pick<DockerContainer, 'Names' | 'Id'>): string {
  return (c.Names?.[0] ?? '').replace(/^\//, '') || (c.Id ?? '').slice(0, 12)
}

export type TagType = 'success' | 'default' | 'warning' | 'info'

/** The words and colour of a container's state; an unknown state is shown as the Engine names it. */
export function stateTag(state: string | null | undefined): { label: string; type: TagType } {
  switch (state) {
    case 'running':
      return { label: '运行中', type: 'success' }
    case 'exited':
      return { label: '已停止', type: 'default' }
    case 'paused':
      return { label: '已暂停', type: 'warning' }
    case 'restarting':
      return { label: '重启中', type: 'info' }
    default:
      return { label: state || '未知', type: 'default' }
  }
}

/** Characters 8 to 19 of "sha256:…": the 12-character short id. */
export function imageShortId(id: string): string {
  return id.slice(7, 19)
}

export function imageTags(tags: string[] | null): string[] {
  return tags && tags.length > 0 ? tags : ['<none>:<none>']
}

/** Seconds since the epoch as local time in the page's locale. */
export function unixTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString('zh-CN')
}

/** The time of day of a load, "-" before the first one. */
export function timeOfDay(at: number | null | undefined): string {
  return at ? new Date(at).toLocaleTimeString('zh-CN') : '-'
}

/** A memory limit of 0 means the container may use all the host has. */
export function memoryLimitText(bytes: number | null | undefined): string {
  return Number(bytes) > 0 ? formatBytes(bytes) : '无限制'
}

/** The Engine's zero time stands for "never". */
export function isoTime(text: string | null | undefined): string {
  if (!text || text.startsWith('0001-01-01')) return '-'
  return new Date(text).toLocaleString('zh-CN')
}

/** Running only unless all are shown, then the search over name, image and id, ignoring case. */
export function filterContainers(list: DockerContainer[], showAll: boolean, search: string): DockerContainer[] {
  const needle = search.trim().toLowerCase()
  return list
    .filter((c) => showAll || c.State === 'running')
    .filter((c) => !needle || [containerName(c), c.Image, c.Id].some((t) => t.toLowerCase().includes(needle)))
}

export function containerCounts(list: Pick<DockerContainer, 'State'>[]) {
  return {
    total: list.length,
    running: list.filter((c) => c.State === 'running').length,
    stopped: list.filter((c) => c.State === 'exited').length,
  }
}

/** "KEY=VALUE" split at the first "=". */
export function splitEnv(entry: string): { key: string; value: string } {
  const at = entry.indexOf('=')
  return at < 0 ? { key: entry, value: '' } : { key: entry.slice(0, at), value: entry.slice(at + 1) }
}

/** The two messages of a batch start, for those that started and those that did not. */
export function batchMessages(result: BatchStartResult): { success?: string; failed?: string } {
  return {
    success: result.success.length > 0 ? `成功启动 ${result.success.length} 个容器` : undefined,
    failed: result.failed.length > 0 ? `${result.failed.length} 个容器启动失败` : undefined,
  }
}

export type LogLevel = 'error' | 'warn' | 'info' | ''

export const LOG_COLOURS: Record<LogLevel, string> = { error: '#f56565', warn: '#ed8936', info: '#4299e1', '': '' }

/**
 * The log split into lines, each with the level it is coloured by: the error test comes first, so a
 * line naming both "info" and "error" is an error. The words are matched as written in upper or
 * lower case; the text stays text (it is rendered by interpolation, never as markup).
 */
export function logLines(text: string): { text: string; level: LogLevel }[] {
  return text.split('\n').map((line) => {
    const level: LogLevel =
      line.includes('ERROR') || line.includes('error')
        ? 'error'
        : line.includes('WARN') || line.includes('warn')
          ? 'warn'
          : line.includes('INFO') || line.includes('info')
            ? 'info'
            : ''
    return { text: line, level }
  })
}

/** CPU % over one sample: Δcontainer / Δsystem × CPUs × 100; 0.00 without a positive system delta. */
export function cpuPercent(stats: any): string {
  const cpu = stats?.cpu_stats
  const pre = stats?.precpu_stats
  const total = Number(cpu?.cpu_usage?.total_usage)
  const preTotal = Number(pre?.cpu_usage?.total_usage)
  const system = Number(cpu?.system_cpu_usage)
  const preSystem = Number(pre?.system_cpu_usage)
  const cpus = Number(cpu?.online_cpus) || cpu?.cpu_usage?.percpu_usage?.length || 1
  const dSystem = system - preSystem
  const dTotal = total - preTotal
  if (!Number.isFinite(dSystem) || !Number.isFinite(dTotal) || dSystem <= 0) return '0.00'
  return ((dTotal / dSystem) * cpus * 100).toFixed(2)
}

/** A figure's colour and word by the two limits it is judged against. */
export interface Level {
  colour: string
  word: string
}
function level(value: number, high: number, tooHigh: number): Level {
  if (value < high) return { colour: '#52c41a', word: '正常' }
  if (value < tooHigh) return { colour: '#faad14', word: '较高' }
  return { colour: '#f5222d', word: '过高' }
}
export const cpuLevel = (percent: number): Level => level(percent, 50, 80)
export const memoryLevel = (percent: number): Level => level(percent, 70, 90)

/** Memory use: the percentage (0 without a limit), the limit's text ("无限制" for none) and a level. */
export function memoryUse(stats: any): { percent: number; limit: string; level: string } {
  const usage = Number(stats?.memory_stats?.usage) || 0
  const limit = Number(stats?.memory_stats?.limit) || 0
  const percent = limit > 0 ? Math.round((usage / limit) * 1000) / 10 : 0
  return { percent, limit: limit > 0 ? formatBytes(limit) : '无限制', level: memoryLevel(percent).word }
}

/** The figures one stats sample gives; a section the sample lacks leaves its figures out. */
export interface StatsFigures {
  cpu?: string
  memory?: string
  memoryPercent?: number
  rx?: number
  tx?: number
  read?: number
  write?: number
}
export function statsFigures(stats: any): StatsFigures {
  const out: StatsFigures = {}
  if (stats?.cpu_stats && stats?.precpu_stats) out.cpu = cpuPercent(stats)
  if (stats?.memory_stats) {
    const usage = Number(stats.memory_stats.usage) || 0
    const limit = Number(stats.memory_stats.limit) || 0
    out.memory = `${formatBytes(usage)} / ${formatBytes(limit)}`
    out.memoryPercent = limit > 0 ? (usage / limit) * 100 : 0
  }
  const totals = ioTotals(stats)
  if (stats?.networks) {
    out.rx = totals.rx
    out.tx = totals.tx
  }
  if (stats?.blkio_stats) {
    out.read = totals.read
    out.write = totals.write
  }
  return out
}

/** Totals of one sample: network received and sent, block read and written, in bytes. */
export function ioTotals(stats: any) {
  let rx = 0
  let tx = 0
  for (const n of Object.values<any>(stats?.networks ?? {})) {
    rx += Number(n?.rx_bytes) || 0
    tx += Number(n?.tx_bytes) || 0
  }
  let read = 0
  let write = 0
  for (const e of stats?.blkio_stats?.io_service_bytes_recursive ?? []) {
    // cgroup v2 hosts write the operation in lower case
    const op = String(e?.op ?? '').toLowerCase()
    if (op === 'read') read += Number(e?.value) || 0
    if (op === 'write') write += Number(e?.value) || 0
  }
  return { rx, tx, read, write }
}

export type IoTotals = ReturnType<typeof ioTotals>

/** Bytes a second between two samples; 0 for the first sample or a counter that went down. */
export function ioRates(now: IoTotals, nowAt: number, previous: IoTotals | null, previousAt: number | null): IoTotals {
  const zero = { rx: 0, tx: 0, read: 0, write: 0 }
  if (!previous || previousAt === null || nowAt <= previousAt) return zero
  const seconds = (nowAt - previousAt) / 1000
  const rate = (a: number, b: number) => (a >= b ? (a - b) / seconds : 0)
  return { rx: rate(now.rx, previous.rx), tx: rate(now.tx, previous.tx), read: rate(now.read, previous.read), write: rate(now.write, previous.write) }
}

/** An SSH host's `docker ps` status text of a running container. */
export function isRunningStatus(status: string): boolean {
  return status.startsWith('Up')
}

/** The parts of an inspect document the detail view reads. */
export type Inspect = Record<string, any>

/** The first network's address. */
export function ipAddress(doc: Inspect | null): string {
  const networks = Object.values<any>(doc?.NetworkSettings?.Networks ?? {})
  return networks[0]?.IPAddress || '-'
}

/** "8080:80/tcp" for a published port, the bare key (shown as info) for one that is not. */
export function portMappings(doc: Inspect | null): { text: string; published: boolean }[] {
  return Object.entries<any>(doc?.NetworkSettings?.Ports ?? {}).map(([key, bindings]) =>
    Array.isArray(bindings) && bindings.length > 0 ? { text: `${bindings[0].HostPort}:${key}`, published: true } : { text: key, published: false },
  )
}

/** A list of words (entry point, command) as one line. */
export function joinedWords(words: string[] | string | null | undefined): string {
  if (Array.isArray(words)) return words.length > 0 ? words.join(' ') : '-'
  return words || '-'
}

function rgb(text: string): [number, number, number] {
  const m = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)/.exec(text)
  if (m) return [Number(m[1]), Number(m[2]), Number(m[3])]
  const h = text.replace('#', '')
  const full = h.length === 3 ? [...h].map((c) => c + c).join('') : h.slice(0, 6)
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as [number, number, number]
}
function luminance([r, g, b]: [number, number, number]): number {
  const c = (v: number) => {
    const s = v / 255
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
  }
  return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b)
}
export function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(rgb(a)), luminance(rgb(b))].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

/**
 * The status colours are bright mid tones: on a light card (or under white text) some of them read
 * poorly. This keeps the hue and moves the colour away from `against` (towards black on a light
 * one, towards white on a dark one) until the two reach `minimum` (3:1 by default).
 */
export function legibleColour(colour: string, against: string, minimum = 3): string {
  const known = (c: string) => /^#[0-9a-f]{3,8}$/i.test(c) || /^rgba?\(/.test(c)
  if (!known(colour) || !known(against)) return colour
  const base = rgb(colour)
  const target = luminance(rgb(against)) > 0.18 ? 0 : 255
  for (let step = 0; step <= 20; step++) {
    const t = step / 20
    const mixed = base.map((v) => Math.round(v + (target - v) * t)) as [number, number, number]
    const hex = '#' + mixed.map((v) => v.toString(16).padStart(2, '0')).join('')
    if (contrast(hex, against) >= minimum) return step === 0 ? colour : hex
  }
  return target === 0 ? '#000000' : '#ffffff'
}
