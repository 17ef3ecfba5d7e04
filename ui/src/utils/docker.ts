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

/** The first name without its leading "/". */
export function containerName(c: Pick<DockerContainer, 'Names'>): string {
  return (c.Names?.[0] ?? '').replace(/^\//, '')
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

export function containerCounts(list: DockerContainer[]) {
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

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;')
}

/** Log lines escaped, then coloured: error before warn, then info. */
export function logLines(text: string): { html: string; level: 'error' | 'warn' | 'info' | '' }[] {
  return text.split('\n').map((line) => {
    const html = escapeHtml(line)
    const lower = line.toLowerCase()
    const level = lower.includes('error') ? 'error' : lower.includes('warn') ? 'warn' : lower.includes('info') ? 'info' : ''
    return { html, level }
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

/** Memory use: the percentage (0 without a limit), the limit's text ("无限制" for none) and a level. */
export function memoryUse(stats: any): { percent: number; limit: string; level: string } {
  const usage = Number(stats?.memory_stats?.usage) || 0
  const limit = Number(stats?.memory_stats?.limit) || 0
  const percent = limit > 0 ? Math.round((usage / limit) * 1000) / 10 : 0
  return { percent, limit: limit > 0 ? formatBytes(limit) : '无限制', level: percent >= 80 ? '较高' : '正常' }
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
