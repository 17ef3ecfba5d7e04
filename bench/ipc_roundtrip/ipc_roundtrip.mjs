// Five alternating rounds (NORVIK_BENCH_ROUNDS) of 1,000 warm-up calls, then 10,000 sequential
// `system_get_platform` calls from the page, timed with performance.now(), in norvik and in the
// reference: a bare WebKitGTK window whose trivial message handler replies through the same
// mechanism (build/bench/bench_ipc_reference), started afresh each round. Both run the very same
// measuring function under one X server; each round's median and p99 are that round's samples,
// and the medians of those are printed with their spread.
//
// Norvik's calls are made from the page a user works on: the session list, entered as the
// temporary user ("不想登！") and settled. The sign-in page would not do: without a reachable cloud
// it shows the QR spinner for as long as it has no ticket, and that running animation keeps GDK's
// frame clock ticking, which slows every call on it under Xvfb; the reference is a window at rest.
//
// The page's clock may move in steps (WebKit gives pages a 1 ms clock) far coarser than one call
// of 0.2-0.4 ms, so a figure is read from the clock only over stretches long enough for its step to
// be small beside the figure. The clock is read once every `burst` calls, into one unbroken line of
// readings, so the time between any two readings is one difference of the clock, quantised once:
//  - the p99 is the 99th percentile of the bursts' times per call: with bursts of 10 calls (about
//    3 ms) it resolves 0.1 ms, and 10,000 calls give 1,000 bursts, so it is the tenth-worst burst of
//    the round, not its one worst stall;
//  - the median is that of stretches of 100 calls, each its time divided by 100: it resolves
//    0.01 ms, well under the gap between the sides. A stretch's time is the sum of its calls, so a
//    stall makes its stretch slow; the median of the stretches passes over the few so hit and gives
//    the time of a call in a stretch without a stall.
// A clock that resolves 0.01 ms or better times each call on its own, for both figures.
import { spawnSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import path from 'node:path'
import { Desktop, SHELL_POST, sourceDir, waitForApp } from '../../tests/e2e/lib/harness.mjs'
import { figureLine, median, rounds } from '../rounds.mjs'
import { clickButton, settled } from '../../tests/e2e/lib/session-helpers.mjs'

const WARM_UP = 1000
const CALLS = 10000
const reference = path.join(process.env.NORVIK_BUILD_DIR ?? path.join(sourceDir, 'build'), 'bench/bench_ipc_reference')

// Runs in the page of either side, over that side's `shellPost` (norvik: the page's bridge to the
// shell, as the UI's transport uses it; the reference: its message handler directly, posted one
// JSON text per call as norvik's bridge posts it); `done` receives { p99Samples, medianSamples,
// step, burst, stretch } (milliseconds per call) or { error }.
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
    const fine = step <= 0.01
    const burst = fine ? 1 : 10
    const stretch = fine ? 1 : 100
    // Allocated before the first call: the readings add no garbage to the page under measure.
    const readings = new Float64Array(calls / burst + 1)
    readings[0] = performance.now()
    for (let b = 1; b < readings.length; b++) {
      for (let j = 0; j < burst; j++) {
        const reply = await call()
        if (!reply || reply.ok !== true || reply.value !== 'linux') throw new Error('bad reply ' + JSON.stringify(reply))
      }
      readings[b] = performance.now()
    }
    const perCall = (span) => {
      const out = []
      for (let from = 0; from + span / burst < readings.length; from += span / burst) {
        out.push((readings[from + span / burst] - readings[from]) / span)
      }
      return out
    }
    done({ p99Samples: perCall(burst), medianSamples: perCall(stretch), step, burst, stretch })
  } catch (e) {
    done({ error: String(e) })
  }
}

function figures(result, side) {
  if (!result || result.error || !result.p99Samples?.length || !result.medianSamples?.length) {
    throw new Error(`${side}: ${result?.error ?? 'no samples'}`)
  }
  const sorted = [...result.p99Samples].sort((a, b) => a - b)
  return {
    median: median(result.medianSamples),
    p99: sorted[Math.min(sorted.length - 1, Math.floor(0.99 * sorted.length))],
    step: result.step,
    burst: result.burst,
    stretch: result.stretch,
  }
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
  const medians = { norvik: [], reference: [] }
  const p99 = { norvik: [], reference: [] }
  const bursts = new Map()
  for (let round = 0, count = rounds(5); round < count; round++) {
    const ours = figures(await driver.executeAsyncScript(`${SHELL_POST}\n(${measure}).apply(null, arguments)`, WARM_UP, CALLS), 'norvik')
    const run = spawnSync(reference, [page], { env: desktop.env, encoding: 'utf8', timeout: 300000 })
    if (run.status !== 0) throw new Error(`the reference failed (${run.status ?? run.signal}): ${run.stderr}`)
    const theirs = figures(JSON.parse(run.stdout.trim().split('\n').at(-1)), 'reference')
    for (const [side, f] of [['norvik', ours], ['reference', theirs]]) {
      medians[side].push(f.median)
      p99[side].push(f.p99)
      if (f.burst > 1) bursts.set(side, f)
    }
  }
  for (const [side, f] of bursts) {
    console.log(
      `# ${side}: the page clock moves in ${f.step.toFixed(3)} ms steps: the p99 is of bursts of ${f.burst} sequential calls,` +
        ` the median of stretches of ${f.stretch}, each divided by its calls`,
    )
  }
  console.log(figureLine('ipc_roundtrip_median', 'ms', medians, { digits: 3 }))
  console.log(figureLine('ipc_roundtrip_p99', 'ms', p99, { digits: 3 }))
} catch (e) {
  console.error(`ipc_roundtrip: ${e.message}`)
  process.exitCode = 1
} finally {
  await desktop.stop()
}
