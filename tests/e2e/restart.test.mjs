// A restart replaces the process in place: a newcomer would find our single-instance lock, only
// focus us and quit.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { Desktop, SHELL_POST, waitForApp, waitFor, processAlive, clientWindows } from './lib/harness.mjs'

let desktop
before(async () => {
  desktop = await Desktop.start({ wm: true })
})
after(async () => {
  await desktop?.stop()
})

test('restart runs the normal exit and starts again as the same process', async () => {
  const driver = await desktop.launch()
  await waitForApp(driver)
  const run = desktop.runsRecorded().at(-1)
  await driver.executeScript(
    `${SHELL_POST}; setTimeout(() => shellPost({cmd: 'plugin:process|restart', args: '{}'}), 50)`,
  )
  await waitFor(
    () => {
      const out = desktop.runsRecorded().find((r) => r.id === run.id).stdout
      return out.split('程序启动').length - 1 === 2
    },
    { timeout: 30000, what: 'the second start' },
  )
  const now = desktop.runsRecorded().find((r) => r.id === run.id)
  assert.equal(now.code, null) // the same process is still running
  assert.ok(processAlive(run.pid))
  assert.match(now.stdout, /程序启动\n[\s\S]*程序退出\n[\s\S]*程序启动\n/)
  await waitFor(() => clientWindows(desktop).some((w) => w.pid === run.pid), { what: 'the new main window' })
  assert.equal(desktop.runsRecorded().length, 1)
})
