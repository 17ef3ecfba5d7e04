// The measuring side of bench/flood: Norvik driven through WebDriver under Xvfb and tmux beside it,
// both talking to the same loopback sshd. flood_interrupt takes the median of three runs each.
import { execFileSync } from 'node:child_process'
import { readFileSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { Desktop } from '../../tests/e2e/lib/harness.mjs'
import { figureLine, median, rounds } from '../rounds.mjs'
import { openSshTab, sharedWorkDir, sshpassCommand } from '../ssh_tab.mjs'
import { Key, chord, run, sleep, startSshd } from '../../tests/e2e/lib/session-helpers.mjs'

const RUNS = process.env.NORVIK_FLOOD_RUNS ? Number(process.env.NORVIK_FLOOD_RUNS) : rounds(3)
const FLOOD_MS = 3000
const MEMORY_FLOOD_MS = 20000
const POLL_MS = 10
// A prompt no output of `yes` or `base64` can look like.
const PROMPT = 'nv-flood-ok>'
const LIMIT_MS = 120000
// NORVIK_FLOOD_ONLY=memory runs one `yes` round (so the scroll-back is as full as after the timed
// rounds) and then flood_memory alone, for iterating on memory.
const MEMORY_ONLY = process.env.NORVIK_FLOOD_ONLY === 'memory'

const work = sharedWorkDir('flood')

async function pollUntil(predicate, timeout = LIMIT_MS) {
  const deadline = Date.now() + timeout
  for (;;) {
    if (await predicate()) return Date.now()
    if (Date.now() > deadline) return null
    await sleep(POLL_MS)
  }
}

// ---- Norvik

const promptInBuffer = (driver, id) =>
  driver.executeScript(
    `const l = window.__norvikTerminals.lastLines(arguments[0], 3) || [];
     const last = l.map((x) => x.trimEnd()).filter((x) => x).at(-1);
     return last === arguments[1]`,
    id,
    PROMPT,
  )

const parsedLength = (driver, id) => driver.executeScript(`return window.__norvikTerminals.parsedLength(arguments[0])`, id)
const skippedLength = (driver, id) => driver.executeScript(`return window.__norvikTerminals.skippedLength(arguments[0])`, id)

// What was still on its way when the key went: drawn between the key and the prompt, and
// skipped there, in KiB.
const drawnAfterKey = []
const skippedAfterKey = []

async function norvikInterrupt(driver, id) {
  await run(driver, 'yes')
  await sleep(FLOOD_MS)
  const before = await parsedLength(driver, id)
  const skippedBefore = await skippedLength(driver, id)
  const start = Date.now()
  await chord(driver, [Key.CONTROL], 'c')
  const end = await pollUntil(() => promptInBuffer(driver, id))
  drawnAfterKey.push(Math.round(((await parsedLength(driver, id)) - before) / 1024))
  skippedAfterKey.push(Math.round(((await skippedLength(driver, id)) - skippedBefore) / 1024))
  return end === null ? null : (end - start) / 1000
}

function processMiB(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8')
    return Number((/^VmRSS:\s+(\d+)/m.exec(status) ?? [0, 0])[1]) / 1024
  } catch {
    return 0 // gone
  }
}

const residentMiB = (pids) => pids.reduce((sum, pid) => sum + processMiB(pid), 0)

// Each process on its own, on the error stream beside the figure.
const eachProcess = (pids) => pids.map((pid, i) => `${i === 0 ? 'window' : 'web'} ${processMiB(pid).toFixed(0)}`).join(', ')

// The window process and every web process it started.
function norvikProcesses(desktop) {
  const runs = desktop.runsRecorded().filter((r) => r.pid && r.code === null)
  const main = runs.at(-1)?.pid
  if (!main) throw new Error('no running norvik')
  const children = (() => {
    try {
      return execFileSync('pgrep', ['-P', String(main)], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number)
    } catch {
      return []
    }
  })()
  const web = children.filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')
    } catch {
      return false
    }
  })
  return [main, ...web]
}

// NORVIK_FLOOD_SMAPS=DIR keeps each process's /proc/PID/smaps idle and flooded there, to see which
// mappings grow.
function keepSmaps(pids, when) {
  const dir = process.env.NORVIK_FLOOD_SMAPS
  if (!dir) return
  pids.forEach((pid, i) => {
    try {
      writeFileSync(path.join(dir, `${i === 0 ? 'window' : `web${i}`}-${when}.smaps`), readFileSync(`/proc/${pid}/smaps`))
    } catch {
      /* gone */
    }
  })
}

// NORVIK_FLOOD_TRACE=1 prints each process's resident memory every second of the flood, and for as
// long again after it.
const TRACE = process.env.NORVIK_FLOOD_TRACE === '1'
async function traceFor(ms, pids) {
  if (!TRACE) return sleep(ms)
  const start = Date.now()
  while (Date.now() - start < ms) {
    await sleep(Math.min(1000, ms - (Date.now() - start)))
    console.error(`(${((Date.now() - start) / 1000).toFixed(0)} s: ${eachProcess(pids)})`)
  }
}

// ---- tmux

const tmux = (...args) => execFileSync('tmux', ['-L', `norvik-flood-${process.pid}`, ...args], { encoding: 'utf8' })

function tmuxLastLine() {
  const screen = tmux('capture-pane', '-p', '-t', 'flood').split('\n').map((l) => l.trimEnd()).filter(Boolean)
  return screen.at(-1) ?? ''
}

async function tmuxStart(sshd, size) {
  const ssh = sshpassCommand(work, sshd).map((a) => `'${a}'`).join(' ')
  tmux('new-session', '-d', '-s', 'flood', '-x', String(size.cols), '-y', String(size.rows), ssh)
  if ((await pollUntil(() => /[$#]$/.test(tmuxLastLine()), 30000)) === null) throw new Error('tmux: no prompt')
  tmux('send-keys', '-t', 'flood', `PS1='${PROMPT} '`, 'Enter')
  if ((await pollUntil(() => tmuxLastLine() === PROMPT, 30000)) === null) throw new Error('tmux: prompt not set')
}

async function tmuxInterrupt() {
  tmux('send-keys', '-t', 'flood', 'yes', 'Enter')
  await sleep(FLOOD_MS)
  const start = Date.now()
  tmux('send-keys', '-t', 'flood', 'C-c')
  const end = await pollUntil(() => tmuxLastLine() === PROMPT)
  return end === null ? null : (end - start) / 1000
}

// painted the way WebKit paints for a user, not the tests' CPU painting
const desktop = await Desktop.start({ wm: true, cpuPainting: false })
let sshd
let tmuxStarted = false
try {
  sshd = startSshd(path.join(desktop.root, 'sshd'))
  const { driver, id, rows, cols } = await openSshTab(desktop, sshd, 'flood')
  await run(driver, `PS1='${PROMPT} '`)
  if ((await pollUntil(() => promptInBuffer(driver, id), 30000)) === null) throw new Error('norvik: prompt not set')
  if (!MEMORY_ONLY) {
    await tmuxStart(sshd, { cols, rows })
    tmuxStarted = true
  }

  const norvik = []
  const reference = []
  let unfinished = false
  if (MEMORY_ONLY && (await norvikInterrupt(driver, id)) === null) unfinished = true
  for (let n = 0; n < RUNS && !unfinished && !MEMORY_ONLY; n++) {
    const seconds = await norvikInterrupt(driver, id)
    if (seconds === null) unfinished = true
    else norvik.push(seconds)
    const ref = await tmuxInterrupt()
    if (ref === null) throw new Error('tmux: no prompt after C-c')
    reference.push(ref)
  }
  const b = median(reference)
  if (MEMORY_ONLY) {
    /* no flood_interrupt figure */
  } else if (unfinished) {
    console.log(`flood_interrupt: norvik=>${(LIMIT_MS / 1000).toFixed(2)}s reference=${b.toFixed(2)}s ratio=<${(b / (LIMIT_MS / 1000)).toFixed(2)}`)
  } else {
    console.log(figureLine('flood_interrupt', 's', { norvik, reference }))
  }
  if (!MEMORY_ONLY) {
    console.error(
      `(norvik ${norvik.join(' ')}; tmux ${reference.join(' ')}; drawn after the key ${drawnAfterKey.join(' ')} KiB, skipped ${skippedAfterKey.join(' ')} KiB)`,
    )
  }

  if (!unfinished) {
    // Idle first, with the tab as it is after the runs above; then the flood in the same tab.
    await sleep(2000)
    const pids = norvikProcesses(desktop)
    const idle = residentMiB(pids)
    const idleEach = eachProcess(pids)
    keepSmaps(pids, 'idle')
    const parsedBefore = await parsedLength(driver, id)
    await run(driver, 'base64 /dev/urandom')
    await traceFor(MEMORY_FLOOD_MS, pids)
    const flooded = residentMiB(pids)
    const parsedMiB = ((await parsedLength(driver, id)) - parsedBefore) / 1048576
    console.error(`(MiB idle: ${idleEach}; flooded: ${eachProcess(pids)}; ${parsedMiB.toFixed(0)} MiB of output parsed)`)
    keepSmaps(pids, 'flooded')
    await chord(driver, [Key.CONTROL], 'c')
    await pollUntil(() => promptInBuffer(driver, id))
    if (TRACE) {
      console.error('(after the flood)')
      await traceFor(MEMORY_FLOOD_MS, pids)
      keepSmaps(pids, 'after')
    }
    console.log(`flood_memory: norvik=${flooded.toFixed(0)}MiB reference=${idle.toFixed(0)}MiB ratio=${(idle / flooded).toFixed(2)}`)
  }
} finally {
  if (tmuxStarted) {
    try {
      tmux('kill-server')
    } catch {
      /* already gone */
    }
  }
  // the server's pid file lies below the desktop's folder, which stopping the desktop removes
  sshd?.stop()
  await desktop.stop()
  rmSync(work, { recursive: true, force: true })
}
