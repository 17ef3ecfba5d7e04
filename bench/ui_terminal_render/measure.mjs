// The measuring side of bench/ui_terminal_render: one Xvfb (1280x800x24) with Norvik driven through
// WebDriver and xterm beside it, both talking to the same loopback sshd, three alternating runs each.
import { spawn } from 'node:child_process'
import { existsSync, readFileSync, rmSync } from 'node:fs'
import path from 'node:path'
import { Desktop } from '../../tests/e2e/lib/harness.mjs'
import { figureLine, median, rounds } from '../rounds.mjs'
import { openSshTab, sharedWorkDir, sshpassCommand } from '../ssh_tab.mjs'
import { lines, run, sleep, startSshd, waitForLine } from '../../tests/e2e/lib/session-helpers.mjs'

// NORVIK_RENDER_LINES and NORVIK_RENDER_RUNS make a shorter run while working on the terminal; the
// benchmark's figure is the default: 2 000 000 lines, three runs each.
const LAST = String(Number(process.env.NORVIK_RENDER_LINES ?? 2000000))
const RUNS = process.env.NORVIK_RENDER_RUNS ? Number(process.env.NORVIK_RENDER_RUNS) : rounds(3)
const POLL_MS = 10
// One Norvik run that takes longer than this ends the measuring; the line then says so.
const NORVIK_LIMIT_MS = Number(process.env.NORVIK_RENDER_LIMIT_MS ?? 300000)

// Shared with the test user, who writes the start stamps.
const work = sharedWorkDir('render')

const startStamp = (file) => Number(BigInt(readFileSync(file, 'utf8').trim()) / 1000000n)

async function pollUntil(predicate, timeout = 600000) {
  const deadline = Date.now() + timeout
  for (;;) {
    if (await predicate()) return Date.now()
    if (Date.now() > deadline) throw new Error('the output never finished')
    await sleep(POLL_MS)
  }
}

async function norvikRun(driver, id, n) {
  const stamp = path.join(work, `norvik-${n}.start`)
  await run(driver, `clear; date +%s%N > ${stamp}; seq 1 ${LAST}`)
  // the previous run's last line goes with the clear, before the stamp is taken
  await pollUntil(async () => !(await lines(driver, id, 2)).some((x) => x.trim() === LAST), 30000)
  const end = await pollUntil(
    () =>
    driver.executeScript(
      `const t = window.__norvikTerminals, l = t.lastLines(arguments[0], 2) || [];
       return l.some((x) => x.trim() === arguments[1]) && t.renderedSinceWrite(arguments[0])`,
      id,
      LAST,
    ),
    NORVIK_LIMIT_MS,
  ).catch(async () => {
    console.error(`(norvik run ${n} unfinished after ${NORVIK_LIMIT_MS / 1000}s; last lines ${JSON.stringify(await lines(driver, id, 2))})`)
    return null
  })
  if (end === null) return null
  const seconds = (end - startStamp(stamp)) / 1000
  // the prompt back, so the next run starts on an idle shell
  await waitForLine(driver, id, /[$#]$/, { timeout: 60000, count: 2 })
  return seconds
}

function xtermRun(desktop, sshd, size, n) {
  const stamp = path.join(work, `xterm-${n}.start`)
  const printed = path.join(work, `xterm-${n}.screen`)
  // Media Copy (ESC [ i) after seq prints the screen into `printed`; then the shell stays a moment
  const ssh = sshpassCommand(work, sshd)
  const remote = `date +%s%N > ${stamp}; seq 1 ${LAST}; printf '\\033[i'; sleep 60`
  const child = spawn(
    'xterm',
    [
      '-geometry', `${size.cols}x${size.rows}+0+0`,
      '-fa', 'monospace', '-fs', '14',
      '-xrm', `XTerm*printerCommand: cat > ${printed}`,
      '-xrm', 'XTerm*printAttributes: 0',
      '-e', ...ssh, remote,
    ],
    { env: desktop.env, stdio: 'ignore' },
  )
  return pollUntil(() => existsSync(printed) && readFileSync(printed, 'utf8').split('\n').some((l) => l.trim() === LAST))
    .then((end) => (end - startStamp(stamp)) / 1000)
    .finally(() => child.kill('SIGTERM'))
}

// painted the way WebKit paints for a user, not the tests' CPU painting
const desktop = await Desktop.start({ wm: true, cpuPainting: false })
let sshd
try {
  sshd = startSshd(path.join(desktop.root, 'sshd'))
  const { driver, id, rows, cols } = await openSshTab(desktop, sshd, 'bench')
  const renderer = (await driver.executeScript(`return window.__norvikTerminals.options(arguments[0])`, id)).renderer

  const norvik = []
  const reference = []
  let unfinished = false
  for (let n = 0; n < RUNS && !unfinished; n++) {
    const seconds = await norvikRun(driver, id, n)
    if (seconds === null) unfinished = true
    else norvik.push(seconds)
    reference.push(await xtermRun(desktop, sshd, { rows, cols }, n))
  }
  const b = median(reference)
  console.error(`(${cols}x${rows}, renderer ${renderer}; norvik ${norvik.join(' ')}; xterm ${reference.join(' ')})`)
  if (unfinished) {
    // no figure for a run that did not finish its work
    console.error(`ui_terminal_render: a Norvik run did not finish within ${NORVIK_LIMIT_MS / 1000}s (xterm: ${b.toFixed(2)}s)`)
    process.exitCode = 1
  } else {
    console.log(figureLine('ui_terminal_render', 's', { norvik, reference }))
  }
} finally {
  // the peer first: its folder, pid file included, lies in the desktop's root, which stop() removes
  try {
    sshd?.stop()
  } finally {
    await desktop.stop()
    rmSync(work, { recursive: true, force: true })
  }
}
