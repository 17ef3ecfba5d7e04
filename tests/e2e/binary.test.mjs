// The executable on its own: without a display, a second launch, and a stop signal.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { Desktop, binary, waitFor, clientWindows, activeWindow, processAlive, sleep } from './lib/harness.mjs'

let desktop
before(async () => {
  desktop = await Desktop.start({ wm: true })
})
after(async () => {
  await desktop?.stop()
})

test('without a display the build fails with exit status 1', async () => {
  const env = { ...desktop.env }
  delete env.DISPLAY
  delete env.WAYLAND_DISPLAY
  const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] })
  let stderr = ''
  let stdout = ''
  child.stderr.on('data', (d) => (stderr += d))
  child.stdout.on('data', (d) => (stdout += d))
  const code = await new Promise((resolve) => child.on('exit', resolve))
  assert.equal(code, 1)
  assert.equal(stderr, 'Error: err building: cannot open display\n')
  assert.equal(stdout, '')
})

test('a second launch only focuses the first and leaves', async () => {
  const first = desktop.spawn()
  await waitFor(() => first.stdoutText.includes('程序启动'), { timeout: 30000, what: 'the first instance' })
  const ours = await waitFor(() => clientWindows(desktop).find((w) => w.pid === first.pid), { what: 'its window' })

  // Another window takes the focus first, so the knock has something to change.
  const other = spawn('xmessage', ['-name', 'other', 'other window'], { env: desktop.env, stdio: 'ignore' })
  try {
    await waitFor(() => activeWindow(desktop) !== Number.parseInt(ours.id, 16), { what: 'the other window to take the focus' })

    // It leaves without building a window: a second start would print its start line.
    const second = desktop.spawn(['--some-flag', 'and', 'arguments'])
    const { code } = await second.exited
    assert.equal(code, 0)
    assert.equal(second.stdoutText, '')
    assert.equal(second.stderrText, '')

    await waitFor(() => activeWindow(desktop) === Number.parseInt(ours.id, 16), { what: 'the first window to take the focus' })
    assert.ok(processAlive(first.pid))
    assert.equal(first.stdoutText.split('程序启动').length - 1, 1)
  } finally {
    other.kill()
  }

  first.kill('SIGTERM')
  const { code } = await first.exited
  assert.equal(code, 0)
  assert.ok(first.stdoutText.endsWith('程序退出\n'), first.stdoutText.slice(-200))
})

test('SIGINT ends the application the normal way', async () => {
  const app = desktop.spawn()
  await waitFor(() => app.stdoutText.includes('程序启动'), { timeout: 30000, what: 'start-up' })
  await sleep(300)
  app.kill('SIGINT')
  const { code, signal } = await app.exited
  assert.equal(signal, null)
  assert.equal(code, 0)
  assert.ok(app.stdoutText.endsWith('程序退出\n'))
  assert.equal(clientWindows(desktop).filter((w) => w.pid === app.pid).length, 0)
})

test('without --automation WebDriver cannot take the application over', async () => {
  const attempt = desktop.launch({ args: [] }).then(
    () => 'connected',
    () => 'refused',
  )
  const outcome = await Promise.race([attempt, sleep(10000).then(() => 'no session')])
  assert.notEqual(outcome, 'connected')
  // The application itself ran normally meanwhile.
  const run = await waitFor(() => desktop.runsRecorded().find((r) => r.stdout.includes('程序启动')), {
    what: 'the application to start',
  })
  assert.ok(run)
  // The session request is still waiting on the driver; ending the driver settles it.
  desktop.stopDriver()
  assert.equal(await attempt, 'refused')
})
