import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'

import { dispatchShellEvents } from '@/shell/events'
import { useAppStore, type TransferEntry } from '@/store/modules/app'

import { applyTransferRecord, getFileSubject, start_listen, type TransferRecord } from './transfer'

function rec(fileId: string, state: string, originalDir: string | null, progress = '100'): TransferRecord {
  return { fileId, fileName: fileId, state, progress, saveDir: null, speed: null, originalDir, group_id: null }
}

/** Feeds records in order and gives the directories announced after each. */
function run(records: TransferRecord[]): (string | null)[] {
  const info: Record<string, TransferEntry> = {}
  return records.map((r) => applyTransferRecord(info, r))
}

describe('transfer records', () => {
  it('announces a directory once everything sent into it has arrived', () => {
    const cases: { name: string; records: TransferRecord[]; announced: (string | null)[] }[] = [
      {
        name: 'three uploads into /srv announce after the third',
        records: [rec('a', '上传中', '/srv', '10.00'), rec('b', '上传中', '/srv', '5.00'), rec('c', '上传中', '/srv', '0'),
          rec('a', '上传完成', '/srv'), rec('b', '上传完成', '/srv'), rec('c', '上传完成', '/srv')],
        announced: [null, null, null, null, null, '/srv'],
      },
      {
        name: 'a failed upload does not hold the others back',
        records: [rec('a', '上传中', '/srv', '1.00'), rec('b', '上传中', '/srv', '1.00'), rec('a', '上传失败', '/srv', ''),
          rec('b', '上传完成', '/srv')],
        announced: [null, null, null, '/srv'],
      },
      {
        name: 'an upload elsewhere does not count',
        records: [rec('a', '上传中', '/var', '1.00'), rec('b', '上传完成', '/srv')],
        announced: [null, '/srv'],
      },
      {
        name: 'a paste announces its directory',
        records: [rec('p', '文件粘贴中', '/srv', '0'), rec('p', '文件粘贴成功', '/srv')],
        announced: [null, '/srv'],
      },
      {
        name: 'a failed paste and a download announce nothing',
        records: [rec('p', '文件粘贴失败', null, '0'), rec('d', '下载完成', null)],
        announced: [null, null],
      },
    ]
    for (const c of cases) expect(run(c.records), c.name).toEqual(c.announced)
  })

  it('reads progress as a trimmed number', () => {
    const cases: [string, number][] = [['37.50', 37.5], [' 37.50', 37.5], ['100', 100]]
    for (const [text, value] of cases) {
      const info: Record<string, TransferEntry> = {}
      applyTransferRecord(info, rec('a', '上传中', '/srv', text))
      expect(info.a.progress, text).toBe(value)
    }
    const info: Record<string, TransferEntry> = {}
    applyTransferRecord(info, rec('a', '上传失败', '/srv', ''))
    expect(info.a.progress).toBeNaN()
  })
})

describe('start_listen', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('listens once, and a removed entry comes back with the next record', () => {
    start_listen()
    start_listen()
    const dirs: string[] = []
    const sub = getFileSubject().subscribe((d) => dirs.push(d))
    dispatchShellEvents('sftp-ts', rec('x', '上传完成', '/home'))
    expect(dirs).toEqual(['/home'])
    const store = useAppStore()
    delete store.fileTransferInfo.x
    dispatchShellEvents('sftp-ts', rec('x', '上传中', '/home', '50.00'))
    expect(store.fileTransferInfo.x.progress).toBe(50)
    sub.unsubscribe()
  })
})
