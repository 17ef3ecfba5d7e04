// Prepares a home the way a returning user has it (migrated database, signed in as the temporary
// user, so the page after the loading screen is the session list and not the sign-in route), then
// runs the measurer on the same private X server. The driver is only used for the preparation; the
// measured launches are plain execs without --automation.
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { Desktop, SHELL_POST, binary, sealed, TEMP_USER_TOKEN, waitForApp, waitFor } from '../../tests/e2e/lib/harness.mjs'

const benchDir = path.join(path.dirname(binary), 'bench')
const desktop = await Desktop.start({ wm: false, cpuPainting: false })
try {
  const driver = await desktop.launch()
  await waitForApp(driver)
  await driver.executeScript(`localStorage.setItem('token', arguments[0])`, sealed(TEMP_USER_TOKEN))
  const run = desktop.runsRecorded().at(-1)
  // The normal exit, so the web view's storage is written out before the measured runs.
  await driver.executeScript(
    `${SHELL_POST}; setTimeout(() => shellPost({cmd: 'plugin:process|exit', args: '{}'}), 50)`,
  )
  await waitFor(() => desktop.runsRecorded().find((r) => r.id === run.id).code !== null, { timeout: 15000, what: 'the exit' })
  desktop.sessions = []
  desktop.stopDriver()

  const out = execFileSync(path.join(benchDir, 'bench_startup'), [binary, path.join(benchDir, 'bench_startup_bare_webview')], {
    env: desktop.env,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  process.stdout.write(out)
} finally {
  await desktop.stop()
}
