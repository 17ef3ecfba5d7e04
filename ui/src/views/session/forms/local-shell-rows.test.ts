import { describe, expect, it } from 'vitest'
import { SessionType } from '@/service/session'
import {
  argsFromRows,
  buildLocalShellDto,
  envFromRows,
  newLocalShellRecord,
  portError,
  rowsFromEnv,
} from './local-shell-rows'

describe('envFromRows', () => {
  it.each([
    ['no rows', [], null],
    ['name without value is dropped', [{ name: 'A', value: '' }], null],
    ['value without name is dropped', [{ name: '', value: '1' }], null],
    ['later name wins', [{ name: 'A', value: '1' }, { name: 'A', value: '2' }], { A: '2' }],
    ['kept in order', [{ name: 'B', value: 'x' }, { name: 'C', value: 'y' }], { B: 'x', C: 'y' }],
  ])('%s', (_, rows, expected) => {
    expect(envFromRows(rows)).toEqual(expected)
  })
})

describe('argsFromRows', () => {
  it.each([
    [[], null],
    [['', '  '], null],
    [['', '-l', ' '], ['-l']],
    [['-c', 'echo hi'], ['-c', 'echo hi']],
  ])('%j → %j', (rows, expected) => {
    expect(argsFromRows(rows)).toEqual(expected)
  })
})

describe('rowsFromEnv', () => {
  it.each([
    [null, []],
    [['A'], []],
    ['text', []],
    [{ A: 1, B: 'x' }, [{ name: 'A', value: '1' }, { name: 'B', value: 'x' }]],
  ])('%j', (env, expected) => {
    expect(rowsFromEnv(env)).toEqual(expected)
  })
})

describe('new local shell', () => {
  it.each([
    ['linux', 'bash'],
    ['macos', 'bash'],
    ['windows', 'powershell.exe'],
  ])('on %s runs %s with nothing else set', (platform, command) => {
    const dto = buildLocalShellDto({ sessionName: 'sh', order: 0 }, newLocalShellRecord(platform))
    expect(dto).toEqual({
      sessionName: 'sh',
      groupName: '未分组',
      order: 0,
      type: SessionType.LocalShell,
      icon: undefined,
      command,
      args: null,
      env: null,
      cwd: null,
      runAsAdmin: false,
    })
  })
})

describe('portError', () => {
  it.each([
    [undefined, false],
    [null, false],
    [0, false],
    [-1, false],
    [65536, false],
    [1, true],
    [2375, true],
    [65535, true],
  ])('%s passes: %s', (port, ok) => {
    expect(portError(port) === null).toBe(ok)
  })
})
