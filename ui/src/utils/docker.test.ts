import { describe, expect, it } from 'vitest'
import {
  contrast,
  cpuLevel,
  joinedWords,
  legibleColour,
  memoryLevel,
  memoryLimitText,
  ipAddress,
  portMappings,
  stateTag,
  statsFigures,
  containerName,
  unixTime,
  LOG_COLOURS,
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

  it('keeps log lines as text and tests error before warn', () => {
    const lines = logLines('<b>x</b>\nWARN error here\ninfo ok\n')
    expect(lines[0].text).toBe('<b>x</b>')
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

describe('docker formatting tables', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023.0 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [900 * 1024 ** 2, '900.0 MB'],
    [1024 ** 3, '1.0 GB'],
    [5 * 1024 ** 4, '5.0 TB'],
    // nothing larger than TB: the value grows instead
    [2048 * 1024 ** 4, '2048.0 TB'],
    [null, '0 B'],
  ])('size %s is "%s"', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text)
  })

  it.each([
    [0, '无限制'],
    [undefined, '无限制'],
    [512 * 1024 ** 2, '512.0 MB'],
  ])('memory limit %s is "%s"', (bytes, text) => {
    expect(memoryLimitText(bytes)).toBe(text)
  })

  it.each([
    [[{ PrivatePort: 80, PublicPort: null, Type: 'tcp' }], '80/tcp'],
    [[{ PrivatePort: 80, PublicPort: 8080, Type: 'tcp' }], '8080:80/tcp'],
    [
      [
        { PrivatePort: 80, PublicPort: 8080, Type: 'tcp' },
        { PrivatePort: 53, PublicPort: null, Type: 'udp' },
      ],
      '8080:80/tcp, 53/udp',
    ],
    [[], '-'],
    [null, '-'],
  ])('ports %j are "%s"', (ports, text) => {
    expect(portText(ports as never)).toBe(text)
  })

  it('maps the inspect ports: published with their host port, the others alone', () => {
    const doc = { NetworkSettings: { Ports: { '80/tcp': [{ HostIp: '0.0.0.0', HostPort: '8080' }], '443/tcp': null, '53/udp': [] } } }
    expect(portMappings(doc)).toEqual([
      { text: '8080:80/tcp', published: true },
      { text: '443/tcp', published: false },
      { text: '53/udp', published: false },
    ])
    expect(portMappings({})).toEqual([])
  })

  it.each([
    [{ NetworkSettings: { Networks: { bridge: { IPAddress: '10.88.0.2' }, other: { IPAddress: '10.0.0.9' } } } }, '10.88.0.2'],
    [{ NetworkSettings: { Networks: { none: { IPAddress: '' } } } }, '-'],
    [{ NetworkSettings: {} }, '-'],
    [null, '-'],
  ])('the address of %j is "%s"', (doc, text) => {
    expect(ipAddress(doc)).toBe(text)
  })

  it.each([
    ['A=b=c', { key: 'A', value: 'b=c' }],
    ['URL=http://x/?a=1=2', { key: 'URL', value: 'http://x/?a=1=2' }],
    ['EMPTY=', { key: 'EMPTY', value: '' }],
    ['BARE', { key: 'BARE', value: '' }],
    ['=x', { key: '', value: 'x' }],
  ])('env "%s" splits at the first "="', (entry, row) => {
    expect(splitEnv(entry)).toEqual(row)
  })

  it.each([
    ['', '-'],
    [null, '-'],
    ['0001-01-01T00:00:00Z', '-'],
  ])('date-time "%s" is "%s"', (text, shown) => {
    expect(isoTime(text)).toBe(shown)
  })

  it('writes dates in the zh-CN form', () => {
    const at = '2024-03-05T06:07:08Z'
    expect(isoTime(at)).toBe(new Date(at).toLocaleString('zh-CN'))
    expect(unixTime(1709618828)).toBe(new Date(1709618828000).toLocaleString('zh-CN'))
    // the day and hour are the machine's own time zone's
    expect(isoTime(at)).toMatch(/^2024\/3\/[456] \d{1,2}:\d{2}:08$/)
  })

  it.each([
    ['running', '运行中', 'success'],
    ['exited', '已停止', 'default'],
    ['paused', '已暂停', 'warning'],
    ['restarting', '重启中', 'info'],
    ['created', 'created', 'default'],
    ['', '未知', 'default'],
    [undefined, '未知', 'default'],
  ])('state %s is "%s" in %s', (state, label, type) => {
    expect(stateTag(state)).toEqual({ label, type })
  })

  it('names a container by its first name, else by its short id', () => {
    expect(containerName({ Names: ['/web', '/alias'], Id: '0123456789abcdef' })).toBe('web')
    expect(containerName({ Names: [], Id: '0123456789abcdef' })).toBe('0123456789ab')
  })

  it.each([
    ['plain', ''],
    ['ERROR disk full', 'error'],
    ['an error', 'error'],
    ['info then error', 'error'],
    ['WARN low memory', 'warn'],
    ['warn and INFO', 'warn'],
    ['INFO started', 'info'],
    ['information', 'info'],
    // only the two spellings count
    ['Error mixed case', ''],
    ['<span style="color:red">x</span>', ''],
  ])('log line "%s" is coloured as "%s"', (line, level) => {
    expect(logLines(line)[0].level).toBe(level)
  })

  it('colours the levels as the log box draws them and keeps markup as text', () => {
    expect(LOG_COLOURS).toMatchObject({ error: '#f56565', warn: '#ed8936', info: '#4299e1' })
    expect(logLines('<img src=x onerror=alert(1)>')[0]).toEqual({ text: '<img src=x onerror=alert(1)>', level: 'error' })
    expect(logLines('a\nb\n').length).toBe(3)
  })

  it.each([
    [0, '#52c41a', '正常'],
    [49.99, '#52c41a', '正常'],
    [50, '#faad14', '较高'],
    [79.99, '#faad14', '较高'],
    [80, '#f5222d', '过高'],
    [250, '#f5222d', '过高'],
  ])('CPU %s%% is %s "%s"', (percent, colour, word) => {
    expect(cpuLevel(percent)).toEqual({ colour, word })
  })

  it.each([
    [0, '#52c41a', '正常'],
    [69.9, '#52c41a', '正常'],
    [70, '#faad14', '较高'],
    [87.9, '#faad14', '较高'],
    [89.99, '#faad14', '较高'],
    [90, '#f5222d', '过高'],
  ])('memory %s%% is %s "%s"', (percent, colour, word) => {
    expect(memoryLevel(percent)).toEqual({ colour, word })
  })

  it('reads a sample: 900 MiB of 1 GiB, the sums over interfaces and block operations', () => {
    const figures = statsFigures({
      cpu_stats: { cpu_usage: { total_usage: 30 }, system_cpu_usage: 200, online_cpus: 2 },
      precpu_stats: { cpu_usage: { total_usage: 10 }, system_cpu_usage: 100 },
      memory_stats: { usage: 900 * 1024 ** 2, limit: 1024 ** 3 },
      networks: { eth0: { rx_bytes: 100, tx_bytes: 10 }, eth1: { rx_bytes: 1, tx_bytes: 2 } },
      blkio_stats: {
        io_service_bytes_recursive: [
          { op: 'Read', value: 4096 },
          { op: 'Write', value: 100 },
          { op: 'Read', value: 4096 },
          { op: 'Total', value: 9999 },
        ],
      },
    })
    expect(figures).toEqual({ cpu: '40.00', memory: '900.0 MB / 1.0 GB', memoryPercent: (900 / 1024) * 100, rx: 101, tx: 12, read: 8192, write: 100 })
    expect(figures.memoryPercent!.toFixed(1)).toBe('87.9')
  })

  it('leaves out what a sample lacks, so the shown figures stay', () => {
    expect(statsFigures({ memory_stats: { usage: 5, limit: 0 } })).toEqual({ memory: '5.0 B / 0 B', memoryPercent: 0 })
    expect(statsFigures({})).toEqual({})
    // a stopped container's sample: empty sections, no NaN
    expect(statsFigures({ cpu_stats: {}, precpu_stats: {}, blkio_stats: { io_service_bytes_recursive: null } })).toEqual({ cpu: '0.00', read: 0, write: 0 })
  })

  it.each([
    [['/bin/sh', '-c', 'sleep 1'], '/bin/sh -c sleep 1'],
    [[], '-'],
    [null, '-'],
    ['sh', 'sh'],
  ])('words %j are "%s"', (words, text) => {
    expect(joinedWords(words)).toBe(text)
  })

  it.each([
    ['#52c41a', '#ffffff'],
    ['#faad14', '#ffffff'],
    ['#722ed1', 'rgb(24, 24, 28)'],
    ['#666666', '#1e1e1e'],
    ['#52c41a', 'rgb(24, 24, 28)'],
  ])('%s is made readable on %s', (colour, against) => {
    expect(contrast(legibleColour(colour, against), against)).toBeGreaterThanOrEqual(3)
  })

  it('keeps a colour that reads already', () => {
    expect(legibleColour('#52c41a', 'rgb(24, 24, 28)')).toBe('#52c41a')
    expect(legibleColour('#f5222d', '#ffffff')).toBe('#f5222d')
  })
})
