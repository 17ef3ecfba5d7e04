import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { setTransport, type ShellMessage } from '@/shell/transport'
import { setShellInfo } from '@/shell'
import { LoginCodeType, type CloudCallOptions, type EmailLoginDto, type Ticket } from '@/service/cloud'
import { TEMP_USER_TOKEN } from '@/store/modules/auth'
import { createSignIn, POLL_INTERVAL_MS, type SignInDeps } from './sign-in'
import { qrImageUrl } from './qr-image'
import LoginPage from './index.vue'

const TICKET: Ticket = { ticket: 'gQH47joAAAAAAAAAASxodHRwOi8vd2VpeGluLnFxLmNvbS9xL2FhYQ==', url: 'u', scene: 'scene-1', expire_seconds: 600 }

/** A promise whose settling the test decides. */
function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function fakeDeps(overrides: Partial<SignInDeps> = {}) {
  const deps = {
    getTicket: vi.fn(async (_o: CloudCallOptions) => TICKET),
    wechatLogin: vi.fn(async (_scene: string, _o: CloudCallOptions): Promise<string | null> => null),
    sendLoginCode: vi.fn(async (_e: string, _t: LoginCodeType, _o: CloudCallOptions) => {}),
    emailLogin: vi.fn(async (_dto: EmailLoginDto, _o: CloudCallOptions) => 'account-token'),
    afterLogin: vi.fn(async () => {}),
    success: vi.fn(),
    tempUserToken: TEMP_USER_TOKEN,
    ...overrides,
  }
  return deps
}

async function tick(times = 1) {
  for (let i = 0; i < times; i++) {
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
  }
}

describe('the sign-in steps', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('polls once a second with the scene, the first poll a second after the ticket', async () => {
    const deps = fakeDeps()
    const s = createSignIn(deps)
    await s.start()
    expect([s.state.ticket, s.state.scene]).toEqual([TICKET.ticket, TICKET.scene])
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS - 1)
    expect(deps.wechatLogin).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    await tick(2)
    expect(deps.wechatLogin.mock.calls.map((c) => c[0])).toEqual(['scene-1', 'scene-1', 'scene-1'])
    s.dispose()
  })

  // Each row: what the poll answers, then whether polling goes on and what reached the auth store.
  it.each([
    ['nothing yet', async () => null, true, []],
    ['an empty text', async () => '', true, []],
    ['a token', async () => 'wx-token', false, [{ token: 'wx-token', refreshToken: '' }]],
    [
      'a failure',
      async () => {
        throw 'scene expired'
      },
      false,
      [],
    ],
  ])('a poll answering %s', async (_, answer, goesOn, handed) => {
    const deps = fakeDeps({ wechatLogin: vi.fn(answer) })
    const s = createSignIn(deps)
    await s.start()
    await tick()
    expect(s.pollTimer.isActive).toBe(goesOn)
    expect(deps.afterLogin.mock.calls.map((c) => c[0])).toEqual(handed)
    expect(deps.success.mock.calls.flat()).toEqual(handed.length ? ['登录跳转中！'] : [])
    await tick(3)
    expect(deps.wechatLogin).toHaveBeenCalledTimes(goesOn ? 4 : 1)
    s.dispose()
  })

  it('waits for an answer before the next poll', async () => {
    const slow = deferred<string | null>()
    const deps = fakeDeps({ wechatLogin: vi.fn(() => slow.promise) })
    const s = createSignIn(deps)
    await s.start()
    await tick(5)
    expect(deps.wechatLogin).toHaveBeenCalledTimes(1)
    slow.resolve(null)
    await tick()
    expect(deps.wechatLogin).toHaveBeenCalledTimes(2)
    s.dispose()
  })

  it('a failing ticket leaves the spinner; the e-mail view and the temporary user still work', async () => {
    const deps = fakeDeps({ getTicket: vi.fn(async () => Promise.reject('command `server_getTicket` not found')) })
    const s = createSignIn(deps)
    await s.start()
    await tick(3)
    expect(s.state.ticket).toBeNull()
    expect(deps.wechatLogin).not.toHaveBeenCalled()
    s.showEmail()
    s.state.loginForm.email = 'a@b.c'
    await s.sendCode()
    expect(deps.sendLoginCode).toHaveBeenCalledWith('a@b.c', LoginCodeType.SignIn, expect.anything())
    s.showWechat()
    await s.enterAsTemporaryUser()
    expect(deps.afterLogin).toHaveBeenCalledWith({ token: TEMP_USER_TOKEN, refreshToken: '' })
    s.dispose()
  })

  it('the e-mail view pauses polling and coming back resumes it with the same ticket', async () => {
    const deps = fakeDeps()
    const s = createSignIn(deps)
    await s.start()
    await tick()
    s.showEmail()
    await tick(3)
    expect(deps.wechatLogin).toHaveBeenCalledTimes(1)
    s.showWechat()
    await tick(2)
    expect(deps.getTicket).toHaveBeenCalledTimes(1)
    expect(deps.wechatLogin.mock.calls.map((c) => c[0])).toEqual(['scene-1', 'scene-1', 'scene-1'])
    expect(s.state.ticket).toBe(TICKET.ticket)
    s.dispose()
  })

  it('an empty poll answered while the e-mail view is shown does not restart polling', async () => {
    const slow = deferred<string | null>()
    const deps = fakeDeps({ wechatLogin: vi.fn(() => slow.promise) })
    const s = createSignIn(deps)
    await s.start()
    await tick()
    s.showEmail()
    slow.resolve(null)
    await tick(3)
    expect(s.pollTimer.isActive).toBe(false)
    expect(deps.wechatLogin).toHaveBeenCalledTimes(1)
    s.dispose()
  })

  // The code field, character by character: only the sixth starts a sign-in.
  it.each([
    ['five characters', ['1', '12', '123', '1234', '12345'], []],
    ['the sixth character', ['1', '12', '123', '1234', '12345', '123456'], ['123456']],
    ['a seventh character', ['12345', '123456', '1234567'], ['123456']],
    ['a corrected sixth', ['123456', '12345', '123457'], ['123456', '123457']],
  ])('typing %s', async (_, inputs, signIns) => {
    const deps = fakeDeps({ emailLogin: vi.fn(async () => Promise.reject('验证码错误')) })
    const s = createSignIn(deps)
    await s.start()
    s.showEmail()
    s.state.loginForm.email = 'user@example.com'
    for (const value of inputs) await s.onCodeInput(value)
    expect(deps.emailLogin.mock.calls.map((c) => c[0])).toEqual(signIns.map((code) => ({ email: 'user@example.com', code })))
    expect(s.state.loggingIn).toBe(false)
    expect(deps.sendLoginCode).not.toHaveBeenCalled()
    expect(deps.afterLogin).not.toHaveBeenCalled()
    s.dispose()
  })

  it('an e-mail sign-in shows its loading mark and hands the token over with an empty refresh token', async () => {
    const reply = deferred<string>()
    const deps = fakeDeps({ emailLogin: vi.fn(() => reply.promise) })
    const s = createSignIn(deps)
    await s.start()
    s.showEmail()
    const signing = s.onCodeInput('654321')
    expect(s.state.loggingIn).toBe(true)
    reply.resolve('mail-token')
    await signing
    expect(s.state.loggingIn).toBe(false)
    expect(deps.afterLogin).toHaveBeenCalledWith({ token: 'mail-token', refreshToken: '' })
    s.showWechat()
    await tick(2)
    expect(deps.wechatLogin).not.toHaveBeenCalled()
    s.dispose()
  })

  it('sending a code shows the success text and clears the loading state either way', async () => {
    const deps = fakeDeps()
    const s = createSignIn(deps)
    s.state.loginForm.email = 'a@b.c'
    const sending = s.sendCode()
    expect(s.state.sendingCode).toBe(true)
    await sending
    expect([s.state.sendingCode, deps.success.mock.calls.flat()]).toEqual([false, ['发送成功，请去邮箱查收！']])
    deps.sendLoginCode.mockRejectedValueOnce('接口异常')
    await s.sendCode()
    expect(s.state.sendingCode).toBe(false)
    expect(deps.success).toHaveBeenCalledTimes(1)
  })

  it('the temporary user stops polling and goes to the auth store without a cloud call', async () => {
    const deps = fakeDeps()
    const s = createSignIn(deps)
    await s.start()
    await s.enterAsTemporaryUser()
    await tick(3)
    expect(deps.afterLogin).toHaveBeenCalledWith({ token: TEMP_USER_TOKEN, refreshToken: '' })
    expect([deps.wechatLogin, deps.emailLogin, deps.sendLoginCode].map((f) => f.mock.calls.length)).toEqual([0, 0, 0])
    s.dispose()
  })

  it('leaving the page stops the timer, and replies arriving afterwards do nothing', async () => {
    const ticket = deferred<Ticket>()
    const poll = deferred<string | null>()
    const mail = deferred<string>()
    const deps = fakeDeps({ getTicket: vi.fn(() => ticket.promise), wechatLogin: vi.fn(() => poll.promise), emailLogin: vi.fn(() => mail.promise) })
    const first = createSignIn(deps)
    void first.start()
    first.dispose()
    ticket.resolve(TICKET)
    await tick(3)
    expect([first.state.ticket, deps.wechatLogin.mock.calls.length]).toEqual([null, 0])

    deps.getTicket.mockResolvedValue(TICKET)
    const second = createSignIn(deps)
    await second.start()
    await tick()
    void second.onCodeInput('111111')
    second.dispose()
    poll.resolve('late-token')
    mail.resolve('late-mail-token')
    await tick(3)
    expect(deps.wechatLogin).toHaveBeenCalledTimes(1)
    expect(deps.afterLogin).not.toHaveBeenCalled()
    expect(deps.success).not.toHaveBeenCalled()
    // the calls still under way were told the page has gone
    expect(deps.wechatLogin.mock.calls[0][1].signal?.aborted).toBe(true)
  })
})

describe('the sign-in page', () => {
  let calls: ShellMessage[]
  beforeEach(() => {
    calls = []
    window.$message = { success: vi.fn(), error: vi.fn() } as never
  })
  afterEach(() => {
    setTransport(null)
    document.body.innerHTML = ''
  })

  function backend(reply: (m: ShellMessage) => unknown) {
    setTransport({
      post: async (m) => {
        calls.push(m)
        return reply(m)
      },
    })
  }

  it('shows the refusal of a missing command, keeps the spinner and requests no image', async () => {
    backend((m) => ({ ok: false, error: `command \`${m.cmd}\` not found` }))
    const wrapper = mount(LoginPage, { global: { plugins: [createPinia()] }, attachTo: document.body })
    await flushPromises()
    expect(window.$message!.error).toHaveBeenCalledWith('command `server_getTicket` not found')
    expect(wrapper.find('.n-spin').exists()).toBe(true)
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.find('h1').text()).toBe('欢迎使用')
    expect(wrapper.find('.title').text()).toBe('Norvik')
    // the agreement line keeps its ASCII comma and its blanks
    expect(wrapper.find('.agreement').element.textContent).toBe('【扫码关注】即可完成登录注册,登录即表述同意 软件许可协议 和 用户隐私政策')
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual(['邮箱登录', '不想登！'])
    await wrapper.findAll('button')[0].trigger('click')
    expect(wrapper.find('.agreement').element.textContent).toBe('登录即表述同意 软件许可协议 和 用户隐私政策')
    expect(wrapper.findAll('input').map((i) => i.attributes('placeholder'))).toEqual(['邮箱', '验证码'])
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual(['发送验证码', '微信登录', '不想登！'])
    wrapper.unmount()
  })

  it('shows the QR image of the ticket as the service gave it', async () => {
    backend((m) => (m.cmd === 'server_getTicket' ? { ok: true, value: TICKET } : { ok: true, value: null }))
    const wrapper = mount(LoginPage, { global: { plugins: [createPinia()] }, attachTo: document.body })
    await flushPromises()
    const img = wrapper.find('img')
    expect(img.attributes('src')).toBe(`https://mp.weixin.qq.com/cgi-bin/showqrcode?ticket=${TICKET.ticket}`)
    expect(qrImageUrl('a+b/c==')).toBe('https://mp.weixin.qq.com/cgi-bin/showqrcode?ticket=a+b/c==')
    expect(wrapper.text()).toContain('加载中')
    wrapper.unmount()
    // the host the shell names (a test run's loopback one) wins over the build's copy
    setShellInfo({ qrHost: 'http://127.0.0.1:9/' })
    try {
      expect(qrImageUrl('t')).toBe('http://127.0.0.1:9/cgi-bin/showqrcode?ticket=t')
    } finally {
      setShellInfo({})
    }
  })

  it('closes the window through the shell as the title bar does', async () => {
    backend((m) => (m.cmd === 'server_getTicket' ? { ok: false, error: 'offline' } : { ok: true, value: null }))
    const wrapper = mount(LoginPage, { global: { plugins: [createPinia()] }, attachTo: document.body })
    await flushPromises()
    await wrapper.find('.top-bar .close').trigger('click')
    await flushPromises()
    expect(calls.map((c) => c.cmd)).toEqual(['server_getTicket', 'plugin:window|close'])
    wrapper.unmount()
  })

  it('never logs what is typed into the e-mail and code fields', async () => {
    backend((m) => ({ ok: false, error: `command \`${m.cmd}\` not found` }))
    const logged = ['log', 'info', 'warn', 'error', 'debug'].map((level) => vi.spyOn(console, level as 'log'))
    const wrapper = mount(LoginPage, { global: { plugins: [createPinia()] }, attachTo: document.body })
    await flushPromises()
    await wrapper.findAll('button')[0].trigger('click')
    const [email, code] = wrapper.findAll('input')
    await email.setValue('secret.person@example.com')
    await code.setValue('987654')
    await flushPromises()
    await wrapper.findAll('button')[0].trigger('click')
    await flushPromises()
    expect(calls.map((c) => c.cmd)).toEqual(['server_getTicket', 'server_emailLogin', 'server_sendLoginCode'])
    const everything = JSON.stringify(logged.flatMap((spy) => spy.mock.calls))
    expect(everything).not.toContain('secret.person')
    expect(everything).not.toContain('987654')
    wrapper.unmount()
  })
})
