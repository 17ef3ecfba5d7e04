import { afterEach, describe, expect, it, vi } from 'vitest'
import { leadingId } from './transport'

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

describe('the id a reply opens with', () => {
  it.each([
    ['{"id":7,"reply":{"ok":true}}', 7],
    ['{"id":1234567,"rejected":"gone"}', 1234567],
    ['{"id":0}', 0],
    ['{"id":123456789012345,"reply":1}', 123456789012345],
    // Anything else is read in full.
    ['{"id":1234567890123456,"reply":1}', null],
    ['{"id":1e3,"reply":1}', null],
    ['{"id":-4,"reply":1}', null],
    ['{"id":"4","reply":1}', null],
    ['{"id":4', null],
    ['{"id":', null],
    ['{ "id":4,"reply":1}', null],
    ['{"reply":1,"id":4}', null],
    ['', null],
  ])('%s gives %s', (text, id) => {
    expect(leadingId(text)).toBe(id)
  })
})

describe('replies the transport waits for no longer, or never did', () => {
  it('leave the waiting calls alone, whichever way their text opens', async () => {
    const sent: { id: number; message: unknown }[] = []
    const onProbe = (e: Event) => e.preventDefault()
    const onCall = (e: Event) => {
      e.preventDefault()
      sent.push(JSON.parse((e as CustomEvent<string>).detail))
    }
    document.addEventListener('norvik:probe', onProbe)
    document.addEventListener('norvik:call', onCall)
    bridge = { calls: [], pending: [], remove: () => {
      document.removeEventListener('norvik:probe', onProbe)
      document.removeEventListener('norvik:call', onCall)
    } }
    const reply = (detail: unknown) => document.dispatchEvent(new CustomEvent('norvik:reply', { detail }))
    const { invoke } = await freshShell()
    const first = invoke('first')
    const second = invoke('second')
    const [a, b] = sent.map((s) => s.id)
    let settled = 0
    first.finally(() => settled++)
    second.finally(() => settled++)
    // Someone else's replies, and texts that are no reply at all.
    reply(`{"id":${a + b + 1},"reply":{"ok":true,"value":"not yours"}}`)
    reply(`{"id":${a}`)
    reply('{"id":')
    reply(42)
    await Promise.resolve()
    expect(settled).toBe(0)
    // The bridge writes the id first; a text that opens otherwise is still matched by its id.
    reply(` {"reply":{"ok":true,"value":"second"},"id":${b}}`)
    reply(`{"id":${a},"reply":{"ok":true,"value":"first"}}`)
    await expect(first).resolves.toBe('first')
    await expect(second).resolves.toBe('second')
    // Answered once: a second reply to the same id changes nothing.
    reply(`{"id":${a},"reply":{"ok":false,"error":"late"}}`)
    await expect(first).resolves.toBe('first')
  })
})
