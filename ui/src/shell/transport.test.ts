import { afterEach, describe, expect, it, vi } from 'vitest'

/** Stands in for the shell's bridge script: takes each call and answers later, as told. */
function fakeBridge(answer: (message: unknown) => { reply?: string; rejected?: string }) {
  const calls: unknown[] = []
  const pending: (() => void)[] = []
  const onProbe = (e: Event) => e.preventDefault()
  const onCall = (e: Event) => {
    const detail = (e as CustomEvent<unknown>).detail
    if (typeof detail !== 'string') return
    e.preventDefault()
    const { id, message } = JSON.parse(detail)
    calls.push(message)
    const outcome = answer(message)
    const text =
      outcome.reply !== undefined ? `{"id":${id},"reply":${outcome.reply}}` : JSON.stringify({ id, rejected: outcome.rejected })
    pending.push(() => document.dispatchEvent(new CustomEvent('norvik:reply', { detail: text })))
  }
  document.addEventListener('norvik:probe', onProbe)
  document.addEventListener('norvik:call', onCall)
  return {
    calls,
    pending,
    remove() {
      document.removeEventListener('norvik:probe', onProbe)
      document.removeEventListener('norvik:call', onCall)
    },
  }
}

async function freshShell() {
  vi.resetModules()
  return import('./invoke')
}

let bridge: ReturnType<typeof fakeBridge> | undefined
afterEach(() => bridge?.remove())

describe('the bridge transport', () => {
  it('without the shell, nothing is posted and the call fails at once', async () => {
    const { invoke, NO_SHELL } = await freshShell()
    await expect(invoke('system_get_platform')).rejects.toBe(NO_SHELL)
  })

  it('carries calls as text and matches each reply to its call, in any order', async () => {
    bridge = fakeBridge((m) => {
      const { cmd } = m as { cmd: string }
      if (cmd === 'boom') return { rejected: 'the view is gone' }
      return { reply: JSON.stringify({ ok: true, value: cmd }) }
    })
    const { invoke } = await freshShell()
    const first = invoke('first', { a: 1 })
    const second = invoke('second')
    const failed = invoke('boom')
    expect(bridge.calls).toEqual([
      { cmd: 'first', args: '{"a":1}' },
      { cmd: 'second', args: '{}' },
      { cmd: 'boom', args: '{}' },
    ])
    bridge.pending.reverse().forEach((send) => send())
    await expect(first).resolves.toBe('first')
    await expect(second).resolves.toBe('second')
    await expect(failed).rejects.toBe('the view is gone')
  })

  it('an error reply keeps the text of the shell', async () => {
    bridge = fakeBridge(() => ({ reply: '{"ok":false,"error":"command `x` not found"}' }))
    const { invoke } = await freshShell()
    const call = invoke('x')
    bridge.pending.forEach((send) => send())
    await expect(call).rejects.toBe('command `x` not found')
  })
})
