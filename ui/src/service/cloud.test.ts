import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setTransport, type ShellMessage } from '@/shell/transport'
import { serverEmailLogin, serverGetTicket, serverSendLoginCode, serverWechatLogin, LoginCodeType } from './cloud'

describe('the cloud-call wrapper', () => {
  let calls: ShellMessage[]
  beforeEach(() => {
    calls = []
    window.$message = { error: vi.fn() } as never
  })
  afterEach(() => setTransport(null))

  function backend(reply: unknown) {
    setTransport({
      post: async (m) => {
        calls.push(m)
        return reply
      },
    })
  }

  it('sends each command with its arguments under their keys', async () => {
    backend({ ok: true, value: 'v' })
    await serverGetTicket()
    await serverWechatLogin('sc')
    await serverSendLoginCode('a@b.c', LoginCodeType.SignIn)
    await serverEmailLogin({ email: 'a@b.c', code: '123456' })
    expect(calls).toEqual([
      { cmd: 'server_getTicket', args: '{}' },
      { cmd: 'server_wechatLogin', args: '{"scene":"sc"}' },
      { cmd: 'server_sendLoginCode', args: '{"email":"a@b.c","type":0}' },
      { cmd: 'server_emailLogin', args: '{"emailLoginDto":{"email":"a@b.c","code":"123456"}}' },
    ])
  })

  it('shows the error text once and fails with it; a caller that has gone shows nothing', async () => {
    backend({ ok: false, error: '邮箱验证失败' })
    await expect(serverEmailLogin({ email: 'a', code: 'b' })).rejects.toBe('邮箱验证失败')
    expect(window.$message!.error).toHaveBeenCalledTimes(1)
    expect(window.$message!.error).toHaveBeenCalledWith('邮箱验证失败')

    const gone = new AbortController()
    gone.abort()
    await expect(serverWechatLogin('sc', { signal: gone.signal })).rejects.toBe('邮箱验证失败')
    expect(window.$message!.error).toHaveBeenCalledTimes(1)
  })
})
