// The end-to-end harness: a private X display with a window manager, WebKitWebDriver, and the
// real norvik executable in a home of its own, all started through tests/peers/.
//
// Every test file gets its own HOME, XDG folders and 0700 XDG_RUNTIME_DIR, handed to the driver,
// which hands them to norvik. norvik runs through a small wrapper that records its standard
// output, standard error, pid and exit status per launch, since the driver keeps neither.
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, readdirSync, chmodSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
export const sourceDir = path.resolve(here, '../../..')
// The driver client comes from this suite's own packages (tests/e2e/package-lock.json).
const require = createRequire(path.join(sourceDir, 'tests/e2e/package.json'))
const { WebDriver, WebElement, By, until } = require('selenium-webdriver')
const { Executor, HttpClient } = require('selenium-webdriver/http')
export { By, until }

// The driver presses an element at the centre of its visible part, and refuses ("element not
// interactable", "element click intercepted") when that point does not reach the element: the
// centre lies in a part an overflow box clips (the driver scrolls only an element that is wholly
// out of view), another element lies over it there (a tooltip, a message, a mask still fading),
// or the page is still taking pointer events away from it. The point reaches the element only when
// the topmost element there is the element or lies inside it: the element further down the stack
// under a cover does not count. A user would scroll it into sight and wait; so does every click
// here, once, before the one press. What stands at the point is named when the wait runs out.
const REACHABLE = `const el = arguments[0]
  const box = el.getClientRects()[0]
  if (!box) return 'it has no box'
  const view = window.visualViewport ?? { width: innerWidth, height: innerHeight }
  const left = Math.max(box.left, 0), right = Math.min(box.right, view.width)
  const top = Math.max(box.top, 0), bottom = Math.min(box.bottom, view.height)
  const x = (left + right) / 2, y = (top + bottom) / 2
  const hits = left < right && top < bottom ? document.elementsFromPoint(x, y) : []
  if (hits[0] && (hits[0] === el || el.contains(hits[0]))) return ''
  el.scrollIntoView({ block: 'center', inline: 'center' })
  const style = getComputedStyle(el)
  const name = (e) => e ? e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '') : 'nothing'
  return 'its centre (' + Math.round(x) + ', ' + Math.round(y) + ') of ' + Math.round(view.width) + 'x' + Math.round(view.height) +
    ' reaches ' + name(hits[0]) + '; pointer-events ' + style.pointerEvents + ', visibility ' + style.visibility`
const press = WebElement.prototype.click
WebElement.prototype.click = async function click() {
  let why = ''
  const deadline = Date.now() + 10000
  while ((why = await this.getDriver().executeScript(REACHABLE, this))) {
    if (Date.now() > deadline) throw new Error(`the element to press cannot be reached: ${why}`)
    await sleep(50)
  }
  return press.call(this)
}

// Presses, as above, a control that ends its window (close). The driver may answer the press only
// once the window is gone, and then answers that it has no window or session any more: that is the
// press's own outcome, which the caller checks by what follows (the exit, the closing card). Any
// other refusal stands.
export async function pressClosing(element) {
  try {
    await element.click()
  } catch (e) {
    if (!['NoSuchWindowError', 'NoSuchSessionError'].includes(e?.name)) throw e
  }
}

export const binary = process.env.NORVIK_BINARY ?? path.join(sourceDir, 'build/Norvik')

// Build settings of the executable under test, read from its build tree's generated header: one
// value, never a second copy in the tests.
function buildSetting(name) {
  const header = readFileSync(path.join(path.dirname(binary), 'generated/build_settings.hpp'), 'utf8')
  const found = new RegExp(`${name} = "([^"]*)"`).exec(header)
  if (!found) throw new Error(`the build settings of ${binary} have no ${name}`)
  return found[1]
}

// The UI's own crypto-js seals local-storage items, with the passphrase the executable was built with.
const CryptoJS = createRequire(path.join(sourceDir, 'ui/package.json'))('crypto-js')
const localStoragePassphrase = () => buildSetting('kLocalStoragePassphrase')

// A local-storage item as the UI writes it: {value, expire} sealed; expire null keeps it for ever.
export function sealed(value, expireSeconds = null) {
  const record = { value, expire: expireSeconds === null ? null : Date.now() + expireSeconds * 1000 }
  return CryptoJS.AES.encrypt(JSON.stringify(record), localStoragePassphrase()).toString()
}

/** The temporary user's token, as the back end and the UI of this build know it. */
export const TEMP_USER_TOKEN = buildSetting('kTempUserToken')

const peers = path.join(sourceDir, 'tests/peers')

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

export async function waitFor(predicate, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout
  for (;;) {
    // An element the page replaced while the driver was collecting it is a page still changing:
    // it is looked at again, as anything else not yet there.
    const value = await Promise.resolve()
      .then(predicate)
      .catch((e) => {
        if (e?.name === 'StaleElementReferenceError') return undefined
        throw e
      })
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await sleep(interval)
  }
}

// WebKit's web-process sandbox needs unprivileged namespaces; where bubblewrap cannot make one
// (containers, CI) the tests, never the product, switch it off.
function sandboxWorks() {
  try {
    execFileSync('bwrap', ['--ro-bind', '/', '/', '--unshare-all', 'true'], { stdio: 'ignore', timeout: 5000 })
    return true
  } catch {
    return false
  }
}

// The desktop each driver session runs on, for helpers that are handed only the driver.
const desktops = new WeakMap()
export const desktopOf = (driver) => desktops.get(driver)

export class Desktop {
  /**
   * `cpuPainting` (on unless a benchmark turns it off): the test display has no GPU, and Mesa's
   * software rasteriser now and then crashes under WebKit's GPU painting threads, which ends the
   * page ("page crash or hang"); painting on the CPU keeps the tests to what they test.
   */
  static async start({ wm = true, env = {}, cpuPainting = true } = {}) {
    const root = mkdtempSync(path.join(tmpdir(), 'norvik-e2e-'))
    const d = new Desktop(root)
    d.xDir = path.join(root, 'x')
    const args = ['start', d.xDir, '--xauth']
    if (wm) args.push('--wm')
    d.display = execFileSync('bash', [path.join(peers, 'xvfb.sh'), ...args], { encoding: 'utf8' }).trim()
    d.env = { ...d.#environment(), ...(cpuPainting ? { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' } : {}), ...env }
    return d
  }

  constructor(root) {
    this.root = root
    this.runs = path.join(root, 'runs')
    this.sessions = []
    mkdirSync(this.runs)
  }

  #environment() {
    const dirs = {}
    for (const [name, sub] of [
      ['HOME', 'home'],
      ['XDG_DATA_HOME', 'data'],
      ['XDG_CONFIG_HOME', 'config'],
      ['XDG_CACHE_HOME', 'cache'],
      ['XDG_RUNTIME_DIR', 'runtime'],
    ]) {
      dirs[name] = path.join(this.root, sub)
      mkdirSync(dirs[name], { recursive: true })
    }
    chmodSync(dirs.XDG_RUNTIME_DIR, 0o700)
    // The desktop's double-click time, as a user who clicks slowly sets it: GTK's 400 ms counts the
    // presses of one pointer double click as two single clicks when a loaded machine spaces the
    // driver's steps further apart than that.
    mkdirSync(path.join(dirs.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true })
    writeFileSync(path.join(dirs.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-double-click-time=1500\n')
    const env = { ...process.env, ...dirs, DISPLAY: this.display, XAUTHORITY: path.join(this.xDir, 'Xauthority') }
    delete env.WAYLAND_DISPLAY
    env.TMPDIR = path.join(this.root, 'tmp')
    mkdirSync(env.TMPDIR)
    env.NORVIK_E2E_RUNS = this.runs
    env.NORVIK_E2E_BINARY = binary
    // No cloud unless a file starts the fixture: a closed port fails start-up's requests at once.
    env.NORVIK_CLOUD_BASE_URL = 'https://127.0.0.1:1'
    if (!sandboxWorks()) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1'
    return env
  }

  // A launcher that records each run: RUNS/<n>.pid, .out, .err, .code.
  wrapper() {
    const file = path.join(this.root, 'norvik-run.sh')
    if (!existsSync(file)) {
      writeFileSync(
        file,
        `#!/bin/sh
n=$(date +%s%N)
"$NORVIK_E2E_BINARY" "$@" >"$NORVIK_E2E_RUNS/$n.out" 2>"$NORVIK_E2E_RUNS/$n.err" &
child=$!
echo $child >"$NORVIK_E2E_RUNS/$n.pid"
trap 'kill -TERM $child 2>/dev/null' TERM INT
wait $child
code=$?
echo $code >"$NORVIK_E2E_RUNS/$n.code"
exit $code
`,
        { mode: 0o755 },
      )
    }
    return file
  }

  // Every recorded run, oldest first.
  runsRecorded() {
    const ids = [...new Set(readdirSync(this.runs).map((f) => f.split('.')[0]))].sort()
    return ids.map((id) => {
      const read = (ext) => {
        const f = path.join(this.runs, `${id}.${ext}`)
        return existsSync(f) ? readFileSync(f, 'utf8') : null
      }
      const code = read('code')
      const pid = read('pid')
      return {
        id,
        stdout: read('out') ?? '',
        stderr: read('err') ?? '',
        code: code === null ? null : Number(code.trim()),
        pid: pid === null ? null : Number(pid.trim()),
      }
    })
  }

  async startDriver() {
    if (this.port) return this.port
    this.driverDir = path.join(this.root, 'driver')
    this.port = execFileSync('bash', [path.join(peers, 'webdriver.sh'), 'start', this.driverDir], {
      encoding: 'utf8',
      env: this.env,
    }).trim()
    return this.port
  }

  // Stopping the driver also fails every request still waiting on it, so nothing keeps the test
  // process alive (node runs a file's closing hooks only once its event loop has nothing left).
  stopDriver() {
    if (this.driverDir) execFileSync('bash', [path.join(peers, 'webdriver.sh'), 'stop', this.driverDir])
    this.port = undefined
  }

  // A WebDriver session on a fresh norvik started with --automation.
  async launch({ args = ['--automation'] } = {}) {
    const port = await this.startDriver()
    const capabilities = {
      'webkitgtk:browserOptions': { binary: this.wrapper(), args },
    }
    const executor = new Executor(new HttpClient(`http://127.0.0.1:${port}`))
    const driver = await WebDriver.createSession(executor, capabilities)
    this.sessions.push(driver)
    desktops.set(driver, this)
    await driver.manage().setTimeouts({ script: 20000 })
    return driver
  }

  // norvik started directly (no driver), for what needs its exit status or a second instance.
  spawn(args = [], env = {}) {
    const child = spawn(binary, args, { env: { ...this.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] })
    child.stdoutText = ''
    child.stderrText = ''
    child.stdout.on('data', (d) => (child.stdoutText += d))
    child.stderr.on('data', (d) => (child.stderrText += d))
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
    return child
  }

  /**
   * Makes a recording stand-in the system's handler of http(s) and mailto addresses, so that no real
   * browser starts; returns the function that lists the addresses it was handed, oldest first. Call
   * it before the first launch (it writes into the data and config folders).
   */
  recordOpenedAddresses() {
    const opened = path.join(this.root, 'opened.txt')
    const recorder = path.join(this.root, 'record-open.sh')
    writeFileSync(recorder, `#!/bin/sh\necho "$1" >> "${opened}"\n`, { mode: 0o755 })
    const apps = path.join(this.env.XDG_DATA_HOME, 'applications')
    mkdirSync(apps, { recursive: true })
    writeFileSync(
      path.join(apps, 'norvik-e2e-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=E2E browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n`,
    )
    writeFileSync(
      path.join(this.env.XDG_CONFIG_HOME, 'mimeapps.list'),
      `[Default Applications]\nx-scheme-handler/http=norvik-e2e-browser.desktop\nx-scheme-handler/https=norvik-e2e-browser.desktop\nx-scheme-handler/mailto=norvik-e2e-browser.desktop\n`,
    )
    return () => (existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n').filter(Boolean) : [])
  }

  x(command, args) {
    return execFileSync(command, args, { env: this.env, encoding: 'utf8' })
  }

  async stop() {
    for (const driver of this.sessions) {
      try {
        await driver.quit()
      } catch {
        // the application may already have ended the session
      }
    }
    for (const run of this.runsRecorded()) {
      if (run.pid && run.code === null) {
        try {
          process.kill(run.pid, 'SIGKILL')
        } catch {
          // already gone
        }
      }
    }
    this.stopDriver()
    execFileSync('bash', [path.join(peers, 'xvfb.sh'), 'stop', this.xDir])
    if (!process.env.NORVIK_E2E_KEEP) rmSync(this.root, { recursive: true, force: true })
  }
}

// The page's side of the shell's bridge, as a script text: `shellPost(message)` posts one message
// as the UI does and resolves to the raw reply (rejects with the bridge's text).
export const SHELL_POST = `function shellPost(message) {
  return new Promise((resolve, reject) => {
    const id = Math.floor(Math.random() * 2 ** 31) + 1000000
    const onReply = (e) => {
      const answer = JSON.parse(e.detail)
      if (answer.id !== id) return
      document.removeEventListener('norvik:reply', onReply)
      if (answer.rejected !== undefined) reject(new Error(answer.rejected))
      else resolve(answer.reply)
    }
    document.addEventListener('norvik:reply', onReply)
    const call = new CustomEvent('norvik:call', { detail: JSON.stringify({ id, message }), cancelable: true })
    if (document.dispatchEvent(call)) {
      document.removeEventListener('norvik:reply', onReply)
      reject(new Error('no bridge took the call'))
    }
  })
}`

// Calls a command from the page through the shell's bridge; resolves to the raw reply.
export async function post(driver, message) {
  return driver.executeAsyncScript(
    `${SHELL_POST}
    const [message, done] = arguments
    shellPost(message).then(
      (reply) => done({ reply }),
      (error) => done({ rejected: String(error && error.message ? error.message : error) }),
    )`,
    message,
  )
}

// invoke(cmd, args) as the UI does: {ok, value} or {ok: false, error}.
export async function invoke(driver, cmd, args = {}) {
  const { reply, rejected } = await post(driver, { cmd, args: JSON.stringify(args) })
  if (rejected !== undefined) throw new Error(`rejected: ${rejected}`)
  return reply
}

export async function waitForApp(driver) {
  await driver.wait(async () => {
    const uri = await driver.getCurrentUrl()
    return uri.startsWith('norvik://localhost')
  }, 20000)
  await driver.wait(() => driver.executeScript('return document.readyState === "complete"'), 20000)
  // The location is set before any script ran; the root has subscribed to the shell's events only
  // once it has mounted over the loading screen.
  await driver.wait(() => driver.executeScript(`return document.getElementById('appLoading') === null`), 20000)
}

// The top-level windows the window manager knows, with their pid and title.
export function clientWindows(desktop) {
  const list = desktop.x('xprop', ['-root', '_NET_CLIENT_LIST'])
  const ids = (list.split('#')[1] ?? '').split(',').map((s) => s.trim()).filter(Boolean)
  return ids.flatMap((id) => {
    let props
    try {
      props = desktop.x('xprop', ['-id', id, '_NET_WM_PID', 'WM_NAME', '_MOTIF_WM_HINTS', '_NET_WM_STATE'])
    } catch (error) {
      // The window manager lists a window for a moment after its client destroyed it.
      if (/BadWindow/.test(String(error.stderr ?? error.message))) return []
      throw error
    }
    const pid = Number((/_NET_WM_PID\(CARDINAL\) = (\d+)/.exec(props) ?? [])[1])
    const name = (/WM_NAME\(\w+\) = "(.*)"/.exec(props) ?? [])[1]
    const motif = (/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)/.exec(props) ?? [])[1]
    return [{ id, pid, name, motif, props }]
  })
}

export function geometry(desktop, id) {
  const info = desktop.x('xwininfo', ['-id', id])
  const num = (label) => Number((new RegExp(`${label}:\\s+(-?\\d+)`).exec(info) ?? [])[1])
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') }
}

export function activeWindow(desktop) {
  const out = desktop.x('xprop', ['-root', '_NET_ACTIVE_WINDOW'])
  const id = (/window id # (0x[0-9a-f]+)/.exec(out) ?? [])[1]
  return id ? Number.parseInt(id, 16) : 0
}

export function processAlive(pid) {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}
