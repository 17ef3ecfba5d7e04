import { afterEach, describe, expect, it, vi } from 'vitest'
import { invoke, readReply } from './invoke'
import { setTransport, type ShellMessage } from './transport'
import { clearListeners, dispatchShellEvents, emit, installEventEntry, listen } from './events'
import { createWindow, currentWindow, windowByLabel } from './window'
import { currentLabel, initShell, osInfo, appVersion, shellSoftwareGl } from './app'
import { checkUpdate, downloadAndInstall, openDialog, queueDialogAnswer } from './services'

function fakeShell(answer: (m: ShellMessage) => unknown) {
  const sent: ShellMessage[] = []
  setTransport({
    post: async (m) => {
      sent.push(m)
      return answer(m)
    },
  })
  return sent
}

afterEach(() => {
  setTransport(null)
  clearListeners()
})

describe('invoke', () => {
  it('posts the command with its arguments as JSON text', async () => {
    const sent = fakeShell(() => ({ ok: true, value: 'linux' }))
    await expect(invoke('system_get_platform')).resolves.toBe('linux')
    await invoke('terminal_write', { channelId: 'c1', data: [1, 2] })
    expect(sent).toEqual([
      { cmd: 'system_get_platform', args: '{}' },
      { cmd: 'terminal_write', args: '{"channelId":"c1","data":[1,2]}' },
    ])
  })

  it.each([
    ['a value', { ok: true, value: { a: 1 } }, { a: 1 }],
    ['nothing as null', { ok: true }, null],
    ['the reply as JSON text', '{"ok":true,"value":3}', 3],
  ])('reads %s', (_, reply, value) => {
    expect(readReply('x', reply)).toEqual(value)
  })

  it.each([
    ['the error text as given', { ok: false, error: 'command `Terminal_open` not found' }, 'command `Terminal_open` not found'],
    ['an error object as given', { ok: false, error: { code: 7 } }, { code: 7 }],
    ['an unanswered message', undefined, 'command `x` ended without an answer'],
    ['a null reply', null, 'command `x` ended without an answer'],
    ['a reply without ok', { value: 1 }, 'invalid reply to command `x`'],
    ['unparsable reply text', 'not json', 'invalid reply to command `x`'],
  ])('rejects %s', (_, reply, error) => {
    let caught: unknown = 'nothing thrown'
    try {
      readReply('x', reply)
    } catch (e) {
      caught = e
    }
    expect(caught).toEqual(error)
  })

  it.each([
    ['a rejected post with an Error', () => Promise.reject(new Error('refused: the calling page is not the application\'s')), "refused: the calling page is not the application's"],
    ['a rejected post with text', () => Promise.reject('boom'), 'boom'],
  ])('passes on %s as its text', async (_, post, text) => {
    setTransport({ post })
    await expect(invoke('x')).rejects.toBe(text)
  })

  it('rejects arguments that cannot be written as JSON, without posting', async () => {
    const sent = fakeShell(() => ({ ok: true }))
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    await expect(invoke('x', cyclic)).rejects.toMatch(/^invalid IPC message: /)
    expect(sent).toHaveLength(0)
  })

  it('rejects when there is no shell', async () => {
    await expect(invoke('x')).rejects.toBe('the desktop shell is not available')
  })
})

describe('events', () => {
  it('delivers a batch in order to the matching handlers only', () => {
    const seen: string[] = []
    listen('shell-rx', (e) => seen.push(`rx:${JSON.stringify(e.payload)}`))
    listen('sftp-ts', (e) => seen.push(`ts:${JSON.stringify(e.payload)}`))
    dispatchShellEvents([
      { event: 'shell-rx', payload: { n: 1 } },
      { event: 'other', payload: 0 },
      { event: 'sftp-ts', payload: { n: 2 } },
      { event: 'shell-rx', payload: { n: 3 } },
      { bogus: true },
      null,
    ])
    expect(seen).toEqual(['rx:{"n":1}', 'ts:{"n":2}', 'rx:{"n":3}'])
  })

  it('answers once every consumer has consumed its part; other handlers are not waited for', async () => {
    let consume!: () => void
    const done: string[] = []
    listen('shell-rx', () => new Promise<void>((r) => (consume = r)), { consumes: true })
    listen('shell-rx', () => new Promise<void>(() => {}))
    listen('sftp-ts', () => void done.push('ts'))
    const answer = dispatchShellEvents([
      { event: 'shell-rx', payload: 1 },
      { event: 'sftp-ts', payload: 2 },
    ])
    expect(done).toEqual(['ts'])
    void answer!.then(() => done.push('consumed'))
    await Promise.resolve()
    expect(done).toEqual(['ts'])
    consume()
    await answer
    expect(done).toEqual(['ts', 'consumed'])
    expect(dispatchShellEvents([{ event: 'sftp-ts', payload: 3 }])).toBeUndefined()
  })

  it('a consumer that fails still settles the answer', async () => {
    listen('shell-rx', () => Promise.reject(new Error('gone')), { consumes: true })
    await expect(dispatchShellEvents([{ event: 'shell-rx', payload: 1 }])).resolves.toBeUndefined()
  })

  it('accepts one event given as name and payload', () => {
    const handler = vi.fn()
    listen('sync-data', handler)
    dispatchShellEvents('sync-data', { type: 'success' })
    expect(handler).toHaveBeenCalledWith({ event: 'sync-data', payload: { type: 'success' } })
  })

  it('stops delivering after unlisten and survives a failing handler', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const first = vi.fn(() => {
      throw new Error('bad handler')
    })
    const second = vi.fn()
    const stop = listen('update-data', first)
    listen('update-data', second)
    dispatchShellEvents([{ event: 'update-data', payload: null }])
    stop()
    dispatchShellEvents([{ event: 'update-data', payload: null }])
    expect(first).toHaveBeenCalledTimes(1)
    expect(second).toHaveBeenCalledTimes(2)
    expect(error).toHaveBeenCalled()
  })

  it('installs a fixed entry point on the window', () => {
    const target = {} as Window
    installEventEntry(target)
    installEventEntry(target)
    const handler = vi.fn()
    listen('app-theme-dark-mode', handler)
    ;(target as unknown as { __norvik_event: (b: unknown) => void }).__norvik_event([
      { event: 'app-theme-dark-mode', payload: { darkMode: false } },
    ])
    expect(handler).toHaveBeenCalledOnce()
    expect(() => {
      ;(target as unknown as { __norvik_event: unknown }).__norvik_event = () => {}
    }).toThrow()
  })

  it('emits through the shell rather than delivering locally', async () => {
    const sent = fakeShell(() => ({ ok: true }))
    const handler = vi.fn()
    listen('app-theme-dark-mode', handler)
    await emit('app-theme-dark-mode', { darkMode: true })
    expect(sent).toEqual([{ cmd: 'plugin:event|emit', args: '{"event":"app-theme-dark-mode","payload":{"darkMode":true}}' }])
    expect(handler).not.toHaveBeenCalled()
  })
})

describe('windows and services', () => {
  it('addresses the calling window without a label and others by label', async () => {
    const sent = fakeShell((m) => (m.cmd.endsWith('get_all_windows') ? { ok: true, value: ['Norvik', '编辑器ab'] } : { ok: true, value: true }))
    await currentWindow().minimize()
    await expect(currentWindow().isMaximized()).resolves.toBe(true)
    const editor = await windowByLabel('编辑器ab')
    await editor!.setFocus()
    await expect(windowByLabel('missing')).resolves.toBeNull()
    expect(sent.map((m) => [m.cmd, m.args])).toEqual([
      ['plugin:window|minimize', '{}'],
      ['plugin:window|is_maximized', '{}'],
      ['plugin:window|get_all_windows', '{}'],
      ['plugin:window|set_focus', '{"label":"编辑器ab"}'],
      ['plugin:window|get_all_windows', '{}'],
    ])
  })

  it('hands a refused window creation to the error handlers, also those added later', async () => {
    const sent = fakeShell(() => ({ ok: false, error: 'a window labelled `编辑器x` already exists' }))
    const handle = createWindow('编辑器x', { url: '/norvik/editor?s=1', width: 800, height: 600 })
    const early = vi.fn()
    handle.onError(early)
    await expect(handle.created).resolves.toBe(false)
    const late = vi.fn()
    handle.onError(late)
    await Promise.resolve()
    expect(early).toHaveBeenCalledWith('a window labelled `编辑器x` already exists')
    expect(late).toHaveBeenCalledWith('a window labelled `编辑器x` already exists')
    expect(JSON.parse(sent[0].args)).toEqual({ options: { url: '/norvik/editor?s=1', width: 800, height: 600, label: '编辑器x' } })
  })

  it('caches the start-up information, and leaves it empty when the shell cannot give it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fakeShell(() => ({ ok: true, value: { label: 'Norvik', platform: 'linux', osVersion: '6.1.0', appVersion: '2.0.2', softwareGl: true } }))
    await initShell()
    expect([currentLabel(), osInfo(), appVersion(), shellSoftwareGl()]).toEqual(['Norvik', { platform: 'linux', version: '6.1.0' }, '2.0.2', true])
    // a shell that does not say counts as a GPU one: the stored renderer stays in use
    fakeShell(() => ({ ok: false, error: 'command `plugin:app|init` not found' }))
    await initShell()
    expect([currentLabel(), osInfo(), appVersion(), shellSoftwareGl()]).toEqual(['', { platform: '', version: '' }, '', false])
  })

  it('reports download progress only while the download runs', async () => {
    let finish!: () => void
    setTransport({
      post: (m) =>
        m.cmd === 'plugin:updater|download_and_install'
          ? new Promise((resolve) => {
              finish = () => resolve({ ok: true })
            })
          : Promise.resolve({ ok: true, value: null }),
    })
    const events: unknown[] = []
    const running = downloadAndInstall((e) => events.push(e))
    dispatchShellEvents([{ event: 'updater-download', payload: { event: 'Started', data: { contentLength: 10 } } }])
    finish()
    await running
    dispatchShellEvents([{ event: 'updater-download', payload: { event: 'Finished' } }])
    expect(events).toEqual([{ event: 'Started', data: { contentLength: 10 } }])
    await expect(checkUpdate()).resolves.toBeNull()
    await expect(openDialog({ directory: true })).resolves.toBeNull()
  })
})

describe('openDialog', () => {
  it('takes queued answers first, oldest first, then shows the real dialog', async () => {
    const sent = fakeShell(() => ({ ok: true, value: '/picked' }))
    queueDialogAnswer(['/a', '/b'])
    queueDialogAnswer(null)
    await expect(openDialog({ multiple: true })).resolves.toEqual(['/a', '/b'])
    await expect(openDialog()).resolves.toBeNull()
    expect(sent).toEqual([])
    await expect(openDialog({ directory: true, title: '下载' })).resolves.toBe('/picked')
    expect(sent.map((m) => m.cmd)).toEqual(['plugin:dialog|open'])
  })
})
