// The page benchmarks' shared set-up around a Norvik SSH tab and the reference terminal beside it,
// as bench/rounds.mjs is their shared way of measuring. Nothing here is timed.
import { chmodSync, mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import {
  createSshSession,
  focusTerminal,
  openSession,
  run,
  signIn,
  waitForLine,
  waitForShell,
} from '../tests/e2e/lib/session-helpers.mjs'

// A scratch folder shared with the test user, who writes into it from the server side.
export function sharedWorkDir(name) {
  const work = mkdtempSync(path.join(tmpdir(), `norvik-bench-${name}-`))
  chmodSync(work, 0o777)
  return work
}

// Launches the window, signs in, saves a session `name` for the sshd peer and opens it; the tab
// has its shell and the focus. Gives the driver, the tab's id and its size as the shell sees it.
export async function openSshTab(desktop, sshd, name) {
  const driver = await desktop.launch()
  await signIn(driver)
  await createSshSession(driver, { name, port: sshd.port, user: sshd.user, password: sshd.password })
  const id = await openSession(driver, name)
  await waitForShell(driver, id)
  await focusTerminal(driver)
  await run(driver, 'stty size')
  const [rows, cols] = (await waitForLine(driver, id, /^\d+ \d+$/)).split(' ').map(Number)
  return { driver, id, rows, cols }
}

// The reference terminal's login to the same peer: `ssh -tt` with the password through sshpass
// (kept in `work`), host keys neither checked nor kept.
export function sshpassCommand(work, sshd) {
  const pwFile = path.join(work, 'pw')
  writeFileSync(pwFile, sshd.password, { mode: 0o600 })
  return [
    'sshpass', '-f', pwFile, 'ssh', '-tt', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null',
    '-o', 'LogLevel=ERROR', '-p', String(sshd.port), `${sshd.user}@127.0.0.1`,
  ]
}
