// Five alternating rounds (NORVIK_BENCH_ROUNDS) of 200 warm-up calls, then 1,000 sequential
// `system_get_platform` calls from the page, each timed with performance.now(), in norvik and in
// the reference: a bare WebKitGTK window whose trivial message handler replies through the same
// mechanism (build/bench/bench_ipc_reference), started afresh each round. Both run the very same
// measuring function under one X server; each round's median and p99 are that round's samples,
// and the medians of those are printed with their spread.
//
// Norvik's calls are made from the page a user works on: the session list, entered as the
// temporary user ("不想登！") and settled. The sign-in page would not do: without a reachable cloud
// it shows the QR spinner for as long as it has no ticket, and that running animation keeps GDK's
// frame clock ticking, which slows every call on it under Xvfb; the reference is a window at rest.
//
// The p99 is over single calls. Where the page's clock moves in steps too coarse to time one call,
// both sides time bursts of 10 sequential calls and divide, and a comment line says so.
import { spawnSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import { Desktop, SHELL_POST, sourceDir, waitForApp } from '../../tests/e2e/lib/harness.mjs'
import { figureLine, rounds } from '../rounds.mjs'
import { clickButton, settled } from '../../tests/e2e/lib/session-helpers.mjs'

const WARM_UP = 200
const CALLS = 1000
const reference = path.join(process.env.NORVIK_BUILD_DIR ?? path.join(sourceDir, 'build'), 'bench/bench_ipc_reference')

// Runs in the page of either side, over that side's `shellPost` (norvik: the page's bridge to the
// shell, as the UI's transport uses it; the reference: its message handler directly, posted one
// JSON text per call as norvik's bridge posts it); `done`
// receives { samples, step, burst } or { error }.
async function measure(warmUp, calls, done) {
  try {
    // eslint-disable-next-line no-undef
    const call = () => shellPost({ cmd: 'system_get_platform', args: '{}' })
    for (let i = 0; i < warmUp; i++) await call()
    // How fine is the page's clock?
    let step = Infinity
    for (let seen = 0, last = performance.now(); seen < 20; ) {
      const t = performance.now()
      if (t > last) {
        step = Math.min(step, t - last)
        seen++
      }
      last = t
    }
    const burst = step > 0.01 ? 10 : 1
    const samples = []
    for (let i = 0; i < calls / burst; i++) {
      const start = performance.now()
      for (let j = 0; j < burst; j++) {
        const reply = await call()
        if (!reply || reply.ok !== true || reply.value !== 'linux') throw new Error('bad reply ' + JSON.stringify(reply))
      }
      samples.push((performance.now() - start) / burst)
    }
    done({ samples, step, burst })
  } catch (e) {
    done({ error: String(e) })
  }
}

function figures(result, side) {
  if (!result || result.error || !result.samples?.length) throw new Error(`${side}: ${result?.error ?? 'no samples'}`)
  const sorted = [...result.samples].sort((a, b) => a - b)
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  return { median: at(0.5), p99: at(0.99), step: result.step, burst: result.burst }
}

const desktop = await Desktop.start({ wm: false, cpuPainting: false })
try {
  const driver = await desktop.launch()
  await waitForApp(driver)
  await clickButton(driver, '不想登！')
  await driver.wait(() => driver.executeScript(`return location.pathname === '/norvik/session'`), 20000)
  await settled(driver, 'the session list to settle')
  // The sign-in's notification stays up for a few seconds and the page repaints under it all that
  // while; calls made then run beside those frames. Both sides are measured on a window at rest.
  await driver.wait(() => driver.executeScript(`return document.querySelector('.n-notification, .n-message') === null`), 20000)
  await settled(driver, 'the notification to go')
  await driver.manage().setTimeouts({ script: 300000 })
  const page = path.join(desktop.root, 'ipc-reference.html')
  writeFileSync(
    page,
    `<!doctype html><html><body><script>
function shellPost(message) { return window.webkit.messageHandlers.norvik.postMessage(JSON.stringify(message)) }
(${measure.toString()})(${WARM_UP}, ${CALLS}, (r) => window.webkit.messageHandlers.norvik.postMessage(
  { cmd: r.error ? '__error' : '__result', args: r.error ?? JSON.stringify(r) }))
</script></body></html>`,
  )
  const median = { norvik: [], reference: [] }
  const p99 = { norvik: [], reference: [] }
  const bursts = new Map()
  for (let round = 0, count = rounds(5); round < count; round++) {
    const ours = figures(await driver.executeAsyncScript(`${SHELL_POST}\n(${measure}).apply(null, arguments)`, WARM_UP, CALLS), 'norvik')
    const run = spawnSync(reference, [page], { env: desktop.env, encoding: 'utf8', timeout: 300000 })
    if (run.status !== 0) throw new Error(`the reference failed (${run.status ?? run.signal}): ${run.stderr}`)
    const theirs = figures(JSON.parse(run.stdout.trim().split('\n').at(-1)), 'reference')
    for (const [side, f] of [['norvik', ours], ['reference', theirs]]) {
      median[side].push(f.median)
      p99[side].push(f.p99)
      if (f.burst > 1) bursts.set(side, f)
    }
  }
  for (const [side, f] of bursts) {
    console.log(`# ${side}: the page clock moves in ${f.step.toFixed(3)} ms steps: timed in bursts of ${f.burst} sequential calls, each divided by ${f.burst}`)
  }
  console.log(figureLine('ipc_roundtrip_median', 'ms', median, { digits: 3 }))
  console.log(figureLine('ipc_roundtrip_p99', 'ms', p99, { digits: 3 }))
} catch (e) {
  console.error(`ipc_roundtrip: ${e.message}`)
  process.exitCode = 1
} finally {
  await desktop.stop()
}
