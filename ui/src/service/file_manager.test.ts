import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setTransport } from '@/shell/transport'
import { createFile, downloadFile, removeFile, renameFile, sftpOpenSftp } from './file_manager'

describe('the file-manager call wrapper', () => {
  const error = vi.fn()
  beforeEach(() => {
    error.mockReset()
    window.$message = { error } as never
    setTransport({ post: async () => ({ ok: false, error: 'Permission denied' }) })
  })
  afterEach(() => setTransport(null))

  it('shows one message per failure, with the prefix of the command, and passes the failure on', async () => {
    const cases: [string, () => Promise<unknown>, string][] = [
      ['create', () => createFile('c', '/d', 'n', false), '失败Permission denied'],
      ['delete', () => removeFile('c', '/d/n', true), '失败Permission denied'],
      ['rename', () => renameFile('c', '/d/n', 'm'), '重命名失败Permission denied'],
      ['download', () => downloadFile('c', '/d/n', '/tmp', false), 'Permission denied'],
    ]
    for (const [what, run, text] of cases) {
      error.mockReset()
      await expect(run(), what).rejects.toBe('Permission denied')
      expect(error.mock.calls, what).toEqual([[text]])
    }
  })

  it('leaves the message of a failed open to the panel', async () => {
    await expect(sftpOpenSftp({}, 'c')).rejects.toBe('Permission denied')
    expect(error).not.toHaveBeenCalled()
  })
})
