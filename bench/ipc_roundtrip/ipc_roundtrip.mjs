// 200 warm-up calls, then 5,000 sequential `system_get_platform` calls from the page, each timed
// with performance.now(). One run; prints one line per figure with its reference.
import { Desktop, SHELL_POST, waitForApp } from '../../tests/e2e/lib/harness.mjs'

const WARM_UP = 200
const CALLS = 5000

const desktop = await Desktop.start({ wm: false, cpuPainting: false })
try {
  const driver = await desktop.launch()
  await waitForApp(driver)
  await driver.manage().setTimeouts({ script: 300000 })
  // The page's own road to the shell: the bridge's events, as the UI's transport uses them.
  const measure = async function (warmUp, calls, done) {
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
      const burst = step > 0.1 ? 10 : 1
      const samples = []
      for (let i = 0; i < calls / burst; i++) {
        const start = performance.now()
        for (let j = 0; j < burst; j++) {
          const reply = await call()
          if (!reply || reply.value !== 'linux') throw new Error('bad reply ' + JSON.stringify(reply))
        }
        samples.push((performance.now() - start) / burst)
      }
      done({ samples, step, burst })
    }
  const result = await driver.executeAsyncScript(`${SHELL_POST}\n(${measure}).apply(null, arguments)`, WARM_UP, CALLS)
  const sorted = [...result.samples].sort((a, b) => a - b)
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  const median = at(0.5)
  const p99 = at(0.99)
  if (result.burst > 1) {
    console.log(
      `# the page clock moves in ${result.step.toFixed(3)} ms steps: timed in bursts of ${result.burst} sequential calls, each divided by ${result.burst}`,
    )
  }
  const fmt = (v) => v.toFixed(3)
  console.log(`ipc_roundtrip_median: norvik=${fmt(median)}ms reference=2ms ratio=${(2 / median).toFixed(2)}`)
  console.log(`ipc_roundtrip_p99: norvik=${fmt(p99)}ms reference=10ms ratio=${(10 / p99).toFixed(2)}`)
} finally {
  await desktop.stop()
}
