import { describe, expect, it } from 'vitest'
import {
  batchMessages,
  containerCounts,
  cpuPercent,
  filterContainers,
  formatBytes,
  imageShortId,
  ioRates,
  isoTime,
  logLines,
  memoryUse,
  portText,
  splitEnv,
} from './docker'
import type { DockerContainer } from '@/service/docker'

const container = (over: Partial<DockerContainer>): DockerContainer => ({
  Id: 'abc123',
  Names: ['/web'],
  Image: 'nginx:1.25',
  State: 'running',
  Status: 'Up 1 minute',
  Ports: [],
  Created: 0,
  ...over,
})

describe('docker formatters', () => {
  it('formats bytes with one decimal up to TB', () => {
    expect(formatBytes(0)).toBe('0 B')
    expect(formatBytes(1536)).toBe('1.5 KB')
    expect(formatBytes(5 * 1024 ** 4)).toBe('5.0 TB')
  })

  it('writes published and unpublished ports', () => {
    expect(portText([{ PrivatePort: 80, PublicPort: 8080, Type: 'tcp' }, { PrivatePort: 443, PublicPort: null, Type: 'tcp' }])).toBe(
      '8080:80/tcp, 443/tcp',
    )
    expect(portText([])).toBe('-')
  })

  it('shows the zero time as a dash and the short image id', () => {
    expect(isoTime('0001-01-01T00:00:00Z')).toBe('-')
    expect(imageShortId('sha256:0123456789abcdef')).toBe('0123456789ab')
  })

  it('splits env at the first "="', () => {
    expect(splitEnv('A=b=c')).toEqual({ key: 'A', value: 'b=c' })
  })

  it('filters running ones unless all are shown, and searches ignoring case', () => {
    const list = [container({}), container({ Id: 'def', Names: ['/db'], Image: 'Postgres', State: 'exited' })]
    expect(filterContainers(list, false, '')).toHaveLength(1)
    expect(filterContainers(list, true, 'postgres').map((c) => c.Id)).toEqual(['def'])
    expect(containerCounts(list)).toEqual({ total: 2, running: 1, stopped: 1 })
  })

  it('escapes log lines and tests error before warn', () => {
    const lines = logLines('<b>x</b>\nWARN error here\ninfo ok\n')
    expect(lines[0].html).toBe('&lt;b&gt;x&lt;/b&gt;')
    expect(lines.map((l) => l.level)).toEqual(['', 'error', 'info', ''])
    expect(logLines('')).toHaveLength(1)
  })

  it('computes CPU and memory without NaN', () => {
    expect(cpuPercent({ cpu_stats: { cpu_usage: { total_usage: 5 }, system_cpu_usage: 10 }, precpu_stats: { cpu_usage: { total_usage: 5 }, system_cpu_usage: 10 } })).toBe('0.00')
    expect(cpuPercent({})).toBe('0.00')
    expect(
      cpuPercent({ cpu_stats: { cpu_usage: { total_usage: 30 }, system_cpu_usage: 200, online_cpus: 2 }, precpu_stats: { cpu_usage: { total_usage: 10 }, system_cpu_usage: 100 } }),
    ).toBe('40.00')
    expect(memoryUse({ memory_stats: { usage: 900 * 1024 ** 2, limit: 1024 ** 3 } })).toEqual({ percent: 87.9, limit: '1.0 GB', level: '较高' })
    expect(memoryUse({ memory_stats: { usage: 5, limit: 0 } })).toEqual({ percent: 0, limit: '无限制', level: '正常' })
  })

  it('rates over two samples, zero for the first and after a decrease', () => {
    const a = { rx: 100, tx: 100, read: 0, write: 50 }
    const b = { rx: 300, tx: 50, read: 0, write: 150 }
    expect(ioRates(a, 1000, null, null)).toEqual({ rx: 0, tx: 0, read: 0, write: 0 })
    expect(ioRates(b, 3000, a, 1000)).toEqual({ rx: 100, tx: 0, read: 0, write: 50 })
  })

  it('words the batch start', () => {
    expect(batchMessages({ success: ['a'], failed: [{ container_id: 'b', error: 'x' }] })).toEqual({
      success: '成功启动 1 个容器',
      failed: '1 个容器启动失败',
    })
  })
})
