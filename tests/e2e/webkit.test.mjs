// The WebKit basics under our scheme, the IPC road, and the main window's frame.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { Desktop, invoke, post, waitForApp, waitFor, clientWindows, geometry, sleep } from './lib/harness.mjs'

let desktop
let driver
before(async () => {
  desktop = await Desktop.start({ wm: true })
  driver = await desktop.launch()
  await waitForApp(driver)
})
after(async () => {
  await desktop?.stop()
})

function mainWindow() {
  const run = desktop.runsRecorded().at(-1)
  return clientWindows(desktop).find((w) => w.pid === run.pid)
}

test('pages load as modules on our origin, with history and local storage', async () => {
  const facts = await driver.executeScript(`return {
    origin: location.origin,
    secure: window.isSecureContext,
    entry: typeof window.__norvik_event,
    modules: [...document.scripts].some((s) => s.type === 'module'),
    app: document.getElementById('app') !== null,
  }`)
  assert.equal(facts.origin, 'norvik://localhost')
  assert.equal(facts.secure, true)
  assert.equal(facts.modules, true)
  assert.equal(facts.entry, 'function') // defined by the main module, so it ran
  assert.equal(facts.app, true)
  const href = await driver.executeScript(`history.pushState({}, '', '/route/x?y=1'); return location.href`)
  assert.equal(href, 'norvik://localhost/route/x?y=1')
  await driver.executeScript(`history.back()`)
})

test('assets are served without a content-security policy', async () => {
  const answer = await driver.executeAsyncScript(function (done) {
    fetch('/index.html').then(async (r) =>
      done({ status: r.status, csp: r.headers.get('content-security-policy'), type: r.headers.get('content-type'), body: await r.text() }),
    )
  })
  assert.equal(answer.status, 200)
  assert.equal(answer.csp, null)
  assert.match(answer.type, /^text\/html/)
  assert.match(answer.body, /<div id="app">/)
  const missing = await driver.executeAsyncScript(function (done) {
    fetch('/assets/missing.js').then(async (r) => done(await r.text()))
  })
  assert.equal(missing, answer.body) // the entry page, never a 404
})

test('invoke reaches the dispatcher and every message gets one reply', async () => {
  assert.deepEqual(await invoke(driver, 'system_get_platform'), { ok: true, value: 'linux' })
  assert.deepEqual(await invoke(driver, 'Terminal_open'), { ok: false, error: 'command `Terminal_open` not found' })
  const cases = [
    ['not an object', 'x'],
    ['no args', { cmd: 'system_get_platform' }],
    ['args not text', { cmd: 'system_get_platform', args: {} }],
    ['args not JSON', { cmd: 'system_get_platform', args: '{' }],
  ]
  for (const [name, message] of cases) {
    const { reply } = await post(driver, message)
    assert.equal(reply.ok, false, name)
    assert.match(reply.error, /^invalid IPC message: /, name)
  }
  // Many calls at once: each answered once, with its own value.
  const values = await driver.executeAsyncScript(function (done) {
    const calls = []
    for (let i = 0; i < 200; i++) {
      calls.push(
        window.webkit.messageHandlers.norvik
          .postMessage({ cmd: 'system_get_platform', args: '{}' })
          .then((r) => r.value),
      )
    }
    Promise.all(calls).then(done)
  })
  assert.equal(values.length, 200)
  assert.ok(values.every((v) => v === 'linux'))
})

test('the clipboard keeps what the page wrote', async () => {
  assert.deepEqual(await invoke(driver, 'plugin:clipboard-manager|write_text', { text: 'Norvik 剪贴板 ✓' }), { ok: true, value: null })
  assert.deepEqual(await invoke(driver, 'plugin:clipboard-manager|read_text'), { ok: true, value: 'Norvik 剪贴板 ✓' })
})

test('the main window is frameless, 1200x700, centred, and no smaller than 1000x700', async () => {
  const window = await waitFor(mainWindow, { what: 'the main window' })
  assert.equal(window.name, 'Norvik')
  // Motif hints with the decorations flag set and no decorations.
  assert.match(window.motif ?? '', /^0x2, 0x0/)
  const g = geometry(desktop, window.id)
  assert.deepEqual([g.width, g.height], [1200, 700])
  assert.deepEqual([g.x, g.y], [(1280 - 1200) / 2, (800 - 700) / 2])

  // A resize above the minimum takes effect, so the driver's resizes reach the window manager...
  await driver.manage().window().setRect({ width: 1100, height: 760 })
  await waitFor(() => {
    const g = geometry(desktop, window.id)
    return g.width === 1100 && g.height === 760
  }, { what: 'the window at 1100x760' })
  // ...and one below it ends at the minimum, never below.
  await driver.manage().window().setRect({ width: 800, height: 600 })
  let small = null
  await waitFor(() => {
    small = geometry(desktop, window.id)
    return small.width !== 1100 || small.height !== 760
  }, { what: 'the window to change from 1100x760' }).catch(() => {})
  assert.deepEqual([small.width, small.height], [1000, 700], `the window refused to go below 1000x700: ${JSON.stringify(small)}`)
})

test('maximise answers after the window changed, and toggles back', async () => {
  assert.deepEqual(await invoke(driver, 'plugin:window|toggle_maximize'), { ok: true, value: null })
  assert.deepEqual(await invoke(driver, 'plugin:window|is_maximized'), { ok: true, value: true })
  assert.match(mainWindow().props, /_NET_WM_STATE_MAXIMIZED_VERT/)
  assert.deepEqual(await invoke(driver, 'plugin:window|toggle_maximize'), { ok: true, value: null })
  assert.deepEqual(await invoke(driver, 'plugin:window|is_maximized'), { ok: true, value: false })
})

test('local storage survives a restart', async () => {
  await driver.executeScript(`localStorage.setItem('e2e-kept', 'yes')`)
  // The normal exit: the windows close, the store is flushed, the process ends by itself.
  const before = desktop.runsRecorded().at(-1)
  await driver.executeScript(
    `setTimeout(() => window.webkit.messageHandlers.norvik.postMessage({cmd: 'plugin:process|exit', args: '{"code":0}'}), 50)`,
  )
  await waitFor(() => desktop.runsRecorded().find((r) => r.id === before.id).code !== null, { timeout: 15000, what: 'the exit' })
  const ended = desktop.runsRecorded().find((r) => r.id === before.id)
  assert.equal(ended.code, 0)
  assert.ok(ended.stdout.endsWith('程序退出\n'))
  try {
    await driver.quit()
  } catch {}
  desktop.sessions = desktop.sessions.filter((d) => d !== driver)

  driver = await desktop.launch()
  await waitForApp(driver)
  assert.equal(await driver.executeScript(`return localStorage.getItem('e2e-kept')`), 'yes')
})
