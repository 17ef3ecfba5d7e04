import { describe, expect, it } from 'vitest'
import type { FileInfo } from '@/service/file_manager'
import {
  DirHistory,
  ROOT_LABEL,
  breadcrumbs,
  crumbPath,
  fittingCrumbs,
  menuKeys,
  nextSelection,
  nextSort,
  parentDir,
  sortRows,
  visibleWindow,
} from './file-manager'

function row(name: string, type: FileInfo['type'], collection = false): FileInfo {
  return {
    path: `/srv/${name}`,
    name,
    size: 1,
    type,
    modifyDate: null,
    permissions: { other: [], group: [], owner: [] },
    permissionsStr: '---------',
    collection,
  }
}

describe('history', () => {
  it('goes back and forward over what was pushed, starting at the root label', () => {
    const h = new DirHistory()
    expect([h.backDisabled, h.forwardDisabled]).toEqual([true, true])
    h.push('/a')
    h.push('/a/b')
    expect(h.entries).toEqual([ROOT_LABEL, '/a', '/a/b'])
    expect(h.back()).toBe('/a')
    expect(h.back()).toBe(ROOT_LABEL)
    expect([h.backDisabled, h.forwardDisabled]).toEqual([true, false])
    expect(h.back()).toBeUndefined()
    expect(h.forward()).toBe('/a')
    expect(h.forward()).toBe('/a/b')
    expect(h.forwardDisabled).toBe(true)
  })

  it('starts over when pushed at its first entry', () => {
    const h = new DirHistory()
    h.push('/a')
    h.back()
    expect(h.cursor).toBe(0)
    h.push('/x')
    expect(h.entries).toEqual([ROOT_LABEL, '/x'])
    expect([h.cursor, h.forwardDisabled, h.backDisabled]).toEqual([-1, true, false])
  })
})

describe('breadcrumbs', () => {
  it.each([
    [undefined, [ROOT_LABEL]],
    ['/', [ROOT_LABEL]],
    ['/srv/app', [ROOT_LABEL, 'srv', 'app']],
    ['C:\\Users\\me', [ROOT_LABEL, 'Users', 'me']],
  ])('%s', (dir, crumbs) => expect(breadcrumbs(dir)).toEqual(crumbs))

  it('gives each crumb its path and the up button its parent', () => {
    const crumbs = breadcrumbs('/srv/app/log')
    expect(crumbPath(crumbs, 2)).toBe('/srv/app')
    expect([parentDir('/a'), parentDir('/a/b')]).toEqual(['/', '/a'])
  })

  it.each([
    // widths, bar width, crumbs that fit (from the last)
    [[50, 50, 50], 1000, 3],
    [[50, 50, 50], 100, 1],
    [[50, 50, 50], 200, 1], // the middle one needs 50 + 24 + 40 more: 164 > 160
    [[50, 50, 50], 210, 2], // the first needs 124 + 50 + 24 = 198 > 168
    [[100], 100, 0],
    [[100], 130, 1],
  ])('fits %j into %d', (widths, bar, expected) => {
    expect(fittingCrumbs(widths, bar)).toBe(expected)
  })
})

describe('row menu', () => {
  it.each([
    ['three selected', row('a', 'file'), 3, false, ['downloadFile', 'copy', 'deleteFile']],
    [
      'a directory',
      row('d', 'dir'),
      1,
      false,
      ['create', 'addToFavorites', 'rename', 'downloadFile', 'copy', 'compressionFile', 'editPermissions', 'deleteFile'],
    ],
    [
      'an archive',
      row('a.tar.gz', 'file'),
      1,
      true,
      ['create', 'addToFavorites', 'rename', 'downloadFile', 'decompressionFile', 'copy', 'paste', 'editPermissions', 'deleteFile'],
    ],
    [
      'a .tgz is no archive here',
      row('a.tgz', 'file', true),
      1,
      false,
      ['create', 'delToFavorites', 'openBuiltInEditor', 'openLocalEditor', 'rename', 'downloadFile', 'copy', 'compressionFile', 'editPermissions', 'deleteFile'],
    ],
    [
      'a link',
      row('l', 'symlink'),
      1,
      false,
      ['create', 'addToFavorites', 'openBuiltInEditor', 'openLocalEditor', 'rename', 'downloadFile', 'copy', 'compressionFile', 'editPermissions', 'deleteFile'],
    ],
    ['the empty area', undefined, 0, true, ['create', 'paste']],
  ] as const)('%s', (_, r, selected, hasCopy, keys) => {
    expect(menuKeys(r as FileInfo | undefined, selected, hasCopy)).toEqual(keys)
  })
})

describe('selection', () => {
  const rows = ['a', 'b', 'c', 'd'].map((n) => row(n, 'file'))
  it.each([
    ['plain', ['/srv/a'], '/srv/a', '/srv/c', { ctrl: false, shift: false }, ['/srv/c']],
    ['ctrl adds', ['/srv/a'], '/srv/a', '/srv/c', { ctrl: true, shift: false }, ['/srv/a', '/srv/c']],
    ['ctrl removes', ['/srv/a', '/srv/c'], '/srv/a', '/srv/c', { ctrl: true, shift: false }, ['/srv/a']],
    ['shift upwards', ['/srv/d'], '/srv/d', '/srv/b', { ctrl: false, shift: true }, ['/srv/d', '/srv/b', '/srv/c']],
    ['shift without anchor', [], undefined, '/srv/c', { ctrl: false, shift: true }, ['/srv/a', '/srv/b', '/srv/c']],
  ] as const)('%s', (_, selected, anchor, clicked, keys, expected) => {
    expect(nextSelection(rows, [...selected], anchor, clicked, keys)).toEqual(expected)
  })
})

describe('columns', () => {
  const rows = [
    { ...row('b.txt', 'file'), size: 2048, modifyDate: '2026-01-02 00:00:00' },
    { ...row('A.txt', 'file'), size: 10, modifyDate: '2026-01-03 00:00:00' },
    { ...row('c', 'dir'), size: null, modifyDate: '2026-01-01 00:00:00' },
  ]
  it.each([
    ['name', 'ascend', ['A.txt', 'b.txt', 'c']],
    ['name', 'descend', ['c', 'b.txt', 'A.txt']],
    ['size', 'ascend', ['c', 'A.txt', 'b.txt']],
    ['modifyDate', 'descend', ['A.txt', 'b.txt', 'c']],
    ['name', false, ['b.txt', 'A.txt', 'c']],
  ] as const)('%s %s', (key, order, names) => {
    expect(sortRows(rows, key, order).map((r) => r.name)).toEqual(names)
  })

  it('cycles a header through ascending, descending and the listed order', () => {
    let sort = nextSort({ key: 'name', order: false }, 'size')
    expect(sort).toEqual({ key: 'size', order: 'ascend' })
    sort = nextSort(sort, 'size')
    expect(sort).toEqual({ key: 'size', order: 'descend' })
    expect(nextSort(sort, 'size')).toEqual({ key: 'size', order: false })
    expect(nextSort(sort, 'name')).toEqual({ key: 'name', order: 'ascend' })
  })

  it('renders every row up to 100 and only those in view above', () => {
    expect(visibleWindow(100, 500, 280, 28)).toEqual({ start: 0, end: 100, before: 0, after: 0 })
    expect(visibleWindow(10000, 2800, 280, 28)).toEqual({ start: 90, end: 120, before: 2520, after: 9880 * 28 })
    expect(visibleWindow(101, 99999, 280, 28).end).toBe(101)
  })
})
