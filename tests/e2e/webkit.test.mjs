// The WebKit basics under our scheme, the IPC road, and the main window's frame.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import { Desktop, invoke, post, SHELL_POST, waitForApp, waitFor, clientWindows, geometry, sleep } from './lib/harness.mjs'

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

test('assets are served with a content-security policy', async () => {
  const answer = await driver.executeAsyncScript(function (done) {
    Promise.all(['/index.html', '/favicon.svg'].map((path) => fetch(path))).then(async ([page, icon]) =>
      done({
        status: page.status,
        csp: page.headers.get('content-security-policy'),
        iconCsp: icon.headers.get('content-security-policy'),
        type: page.headers.get('content-type'),
        body: await page.text(),
      }),
    )
  })
  assert.equal(answer.status, 200)
  assert.match(answer.csp, /^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]+=*')+; style-src 'self' 'unsafe-inline'; /)
  assert.doesNotMatch(answer.csp, /unsafe-eval/)
  assert.match(answer.csp, /; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'$/)
  assert.equal(answer.iconCsp, answer.csp)
  assert.match(answer.type, /^text\/html/)
  assert.match(answer.body, /<div id="app">/)
  const missing = await driver.executeAsyncScript(function (done) {
    fetch('/assets/missing.js').then(async (r) => done(await r.text()))
  })
  assert.equal(missing, answer.body) // the entry page, never a 404
})

test('a script injected into the page does not run and cannot send anything out', async () => {
  // A listener on loopback that notes every request: nothing may reach it.
  const seen = []
  const server = http.createServer((req, res) => {
    seen.push(req.url)
    res.setHeader('Access-Control-Allow-Origin', '*')
    res.end('leaked')
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const outside = `http://127.0.0.1:${server.address().port}`
  try {
    const result = await driver.executeAsyncScript(function (outside, done) {
      const violations = []
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective))
      const inline = document.createElement('script')
      inline.textContent = 'window.__injected = "inline"'
      document.body.appendChild(inline)
      const holder = document.createElement('div')
      holder.innerHTML = '<img src="data:," onerror="window.__injected = \'handler\'" onload="window.__injected = \'handler\'">'
      document.body.appendChild(holder)
      let evaluated = 'ran'
      try {
        eval('1')
      } catch (e) {
        evaluated = e.name
      }
      const image = new Image()
      image.src = outside + '/image'
      fetch(outside + '/fetch').then(
        () => 'answered',
        (e) => e.name,
      ).then((fetched) => {
        setTimeout(() => {
          holder.remove()
          inline.remove()
          done({ injected: window.__injected ?? null, fetched, evaluated, violations })
        }, 300)
      })
    }, outside)
    assert.equal(result.injected, null)
    assert.equal(result.fetched, 'TypeError')
    assert.equal(result.evaluated, 'EvalError')
    assert.ok(result.violations.includes('script-src') || result.violations.includes('script-src-elem'), JSON.stringify(result.violations))
    assert.ok(result.violations.some((d) => d.startsWith('connect-src')), JSON.stringify(result.violations))
    assert.deepEqual(seen, [])
  } finally {
    server.close()
  }
  // The application itself still works under the policy.
  assert.deepEqual(await invoke(driver, 'system_get_platform'), { ok: true, value: 'linux' })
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
  const values = await driver.executeAsyncScript(`${SHELL_POST}
    const done = arguments[0]
    const calls = []
    for (let i = 0; i < 200; i++) {
      calls.push(shellPost({ cmd: 'system_get_platform', args: '{}' }).then((r) => r.value))
    }
    Promise.all(calls).then(done)`)
  assert.equal(values.length, 200)
  assert.ok(values.every((v) => v === 'linux'))
})

test('a call is judged by the frame that sent it: none from a frame inside the page', async () => {
  const answer = await driver.executeAsyncScript(function (done) {
    const frame = document.createElement('iframe')
    frame.style.display = 'none'
    document.body.appendChild(frame)
    const doc = frame.contentDocument
    doc.addEventListener('norvik:reply', (e) => {
      frame.remove()
      done({ taken: true, reply: JSON.parse(e.detail).reply })
    })
    const call = new frame.contentWindow.CustomEvent('norvik:call', {
      detail: JSON.stringify({ id: 1, message: { cmd: 'system_get_platform', args: '{}' } }),
      cancelable: true,
    })
    if (doc.dispatchEvent(call)) {
      frame.remove()
      done({ taken: false })
    }
  })
  // Either no bridge serves the frame at all, or its call is refused; it never reaches a command.
  if (answer.taken) {
    assert.deepEqual(answer.reply, { ok: false, error: 'refused: the call came from a frame inside the page' })
  }
  // The page's own calls still work.
  assert.deepEqual(await invoke(driver, 'system_get_platform'), { ok: true, value: 'linux' })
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
    `${SHELL_POST}; setTimeout(() => shellPost({cmd: 'plugin:process|exit', args: '{"code":0}'}), 50)`,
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
