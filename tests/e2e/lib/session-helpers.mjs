// Helpers for the terminal flows: the real peers (sshd, telnetd) started through tests/peers/, a
// signed-in app, the session dialog driven like a user, and the terminal read back through the
// automation-only accessor `window.__norvikTerminals`.
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { By, Desktop, sealed, sourceDir, TEMP_USER_TOKEN, waitFor, waitForApp, sleep } from './harness.mjs'

const { Key } = createRequire(path.join(sourceDir, 'tests/e2e/package.json'))('selenium-webdriver')

const peers = path.join(sourceDir, 'tests/peers')

/** The test user nvtest and an sshd on a free loopback port. */
export function startSshd(dir, options = []) {
  const state = execFileSync('bash', [path.join(peers, 'test_user.sh')], { encoding: 'utf8' }).trim()
  const port = Number(execFileSync('bash', [path.join(peers, 'sshd.sh'), 'start', dir, ...options], { encoding: 'utf8' }).trim())
  return {
    port,
    user: 'nvtest',
    password: readFileSync(path.join(state, 'password'), 'utf8').trim(),
    stop: () => execFileSync('bash', [path.join(peers, 'sshd.sh'), 'stop', dir]),
  }
}

/**
 * The cloud fixture (tests/peers/cloud_fixture.sh): `env` goes into the Desktop's environment before
 * the first launch; `requests()` gives what it recorded, `script(path, reply)` queues a route's
 * next reply, `versions(list)` sets the release list, `scanning(false)` leaves every QR code
 * unscanned from then on, `qrImages()` lists the QR image addresses asked, `reset()` forgets everything.
 */
export function startCloud(dir) {
  const script = path.join(peers, 'cloud_fixture.sh')
  const port = Number(execFileSync('bash', [script, 'start', dir], { encoding: 'utf8' }).trim())
  const control = Number(readFileSync(path.join(dir, 'control_port'), 'utf8').trim())
  const call = async (method, route, body) => {
    const reply = await fetch(`http://127.0.0.1:${control}${route}`, { method, body: body === undefined ? undefined : JSON.stringify(body) })
    if (!reply.ok) throw new Error(`cloud fixture ${route}: ${reply.status} ${await reply.text()}`)
    return reply.json()
  }
  return {
    port,
    // the sign-in page's QR images come from the fixture's plain-HTTP listener, so they stay on loopback
    qrHost: `http://127.0.0.1:${control}`,
    env: {
      NORVIK_CLOUD_BASE_URL: `https://127.0.0.1:${port}`,
      NORVIK_CLOUD_CA_FILE: path.join(dir, 'ca.pem'),
      NORVIK_QR_HOST: `http://127.0.0.1:${control}`,
    },
    requests: () => call('GET', '/requests'),
    qrImages: () => call('GET', '/qr-images'),
    script: (route, reply) => call('POST', `/script?path=${encodeURIComponent(route)}`, reply),
    versions: (list) => call('POST', '/versions', list),
    scanning: (on) => call('POST', '/scanning', { on }),
    stallAll: () => call('POST', '/stall-all', {}),
    reset: () => call('POST', '/reset', {}),
    stop: () => execFileSync('bash', [script, 'stop', dir]),
  }
}

/** The value of one header of a recorded request (case-insensitive), or undefined. */
export function recordedHeader(request, name) {
  return request.headers.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1]
}

export function startTelnetd(dir) {
  const port = Number(execFileSync('bash', [path.join(peers, 'telnetd.sh'), 'start', dir], { encoding: 'utf8' }).trim())
  return { port, stop: () => execFileSync('bash', [path.join(peers, 'telnetd.sh'), 'stop', dir]) }
}

/** Number of sshd session processes serving nvtest (one per open connection). */
export function nvtestSessionProcesses() {
  try {
    return execFileSync('pgrep', ['-f', '-c', '^sshd: nvtest'], { encoding: 'utf8' }).trim() | 0
  } catch {
    return 0
  }
}

/** Signs in as the temporary user the way the frame test does and waits for the session list. */
export async function signIn(driver) {
  await waitForApp(driver)
  await driver.executeScript(`localStorage.setItem('token', arguments[0])`, sealed(TEMP_USER_TOKEN, 3600))
  await driver.get('norvik://localhost/norvik/session')
  await waitForApp(driver)
  await waitFor(() => driver.executeScript(`return location.pathname === '/norvik/session'`), { what: 'the session list' })
}

/**
 * One app run for a whole test file: the test display, a peer started in the run's temporary root
 * by `startPeer(root)` (optional) and the app signed in. Whatever started is stopped again when a
 * later step fails.
 */
export async function startSignedInApp(startPeer = () => null) {
  const desktop = await Desktop.start({ wm: true })
  let peer = null
  try {
    peer = startPeer(desktop.root)
    const driver = await desktop.launch()
    await signIn(driver)
    return { desktop, peer, driver }
  } catch (e) {
    await stopSignedInApp({ desktop, peer }).catch(() => {})
    throw e
  }
}

/** Ends what `startSignedInApp` started: the peer first, since its folder lies in the app's root. */
export async function stopSignedInApp({ desktop, peer }) {
  try {
    peer?.stop()
  } finally {
    await desktop?.stop()
  }
}

/**
 * Waits until no element is inside an entering or leaving transition and no finite animation runs:
 * a page, dialog or menu still coming in lets a click fall through to nothing. (Spinners and other
 * endless animations are left out; they never end.)
 */
export async function settled(driver, what = 'the page to settle', timeout = 20000) {
  await waitFor(
    () =>
      driver.executeScript(
        `return !document.querySelector('[class*="-enter-active"], [class*="-leave-active"]') &&
           document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity)`,
      ),
    { timeout, what },
  )
}

/** Waits until the page whose root matches `css` is shown and has settled (its transition over). */
export async function pageShown(driver, css, timeout = 20000) {
  await waitFor(() => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].some((e) => e.offsetParent !== null)`, css), {
    timeout,
    what: `the page ${css}`,
  })
  await settled(driver, `the page ${css} to settle`, timeout)
}

const xpathText = (text) => (text.includes("'") ? `"${text}"` : `'${text}'`)

/** The visible elements matching a CSS selector. */
export async function visible(driver, css) {
  const all = await driver.findElements(By.css(css))
  const shown = []
  for (const e of all) if (await e.isDisplayed().catch(() => false)) shown.push(e)
  return shown
}

/** Clicks the visible button whose text is `text` (the last one: dialogs stack on top). */
export async function clickButton(driver, text, { timeout = 20000 } = {}) {
  const button = await waitFor(
    async () => {
      const found = await driver.findElements(By.xpath(`//button[normalize-space(.)=${xpathText(text)}]`))
      const shown = []
      for (const b of found) if (await b.isDisplayed().catch(() => false)) shown.push(b)
      return shown.at(-1)
    },
    { timeout, what: `the button "${text}"` },
  )
  await settled(driver, `the page around "${text}" to settle`)
  await button.click()
  return button
}

/** Types into the visible input or textarea with this placeholder, replacing its text. */
export async function fill(driver, placeholder, text) {
  const input = await waitFor(async () => (await visible(driver, `input[placeholder="${placeholder}"], textarea[placeholder="${placeholder}"]`)).at(-1), {
    what: `the field "${placeholder}"`,
  })
  await input.click()
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  await input.sendKeys(String(text))
  return input
}

/** Waits for a naive-ui message (toast) with exactly this text. */
export async function waitMessage(driver, text, timeout = 15000) {
  try {
    await waitFor(
      () => driver.executeScript(`return [...document.querySelectorAll('.n-message__content')].some((e) => e.textContent.trim() === arguments[0])`, text),
      { timeout, what: `the message "${text}"` },
    )
  } catch (e) {
    // name what the page did show instead: a failed save says why
    throw new Error(`${e.message}; shown: ${JSON.stringify(await messages(driver).catch(() => []))}`)
  }
}

export async function messages(driver) {
  return driver.executeScript(`return [...document.querySelectorAll('.n-message__content')].map((e) => e.textContent.trim())`)
}

/** Chooses an option of a visible naive-ui select (the `index`-th matching `selectCss`, last by default). */
export async function choose(driver, selectCss, optionLabel, index = -1) {
  const select = await waitFor(async () => (await visible(driver, selectCss)).at(index), { what: `the select ${selectCss}` })
  await settled(driver, `the page around ${selectCss} to settle`)
  await select.click()
  const option = await waitFor(
    async () => {
      const found = await driver.findElements(By.xpath(`//div[contains(@class,'n-base-select-option')][normalize-space(.)=${xpathText(optionLabel)}]`))
      for (const o of found) if (await o.isDisplayed().catch(() => false)) return o
      return null
    },
    { what: `the option "${optionLabel}"` },
  )
  await settled(driver, 'the menu to open')
  await option.click()
}

/**
 * "新会话", fills the SSH form and saves it; `password` set through "设置密码" when given;
 * `monitor` and `initScript` switch on "启用监控" and "启用初始脚本" under "高级设置".
 */
export async function createSshSession(driver, { name, host = '127.0.0.1', port, user, password, monitor = false, initScript = false }) {
  await modalsGone(driver)
  await clickButton(driver, '新会话')
  await fill(driver, '输入主机名称', name)
  await fill(driver, '请输入主机IP地址', host)
  await fill(driver, '请输入端口号', port)
  await fill(driver, '请输入用户名', user)
  if (password !== undefined) {
    await clickButton(driver, '设置密码')
    const field = await waitFor(async () => (await visible(driver, 'input[placeholder="请输入新密码"]')).at(-1), { what: 'the password field' })
    await field.sendKeys(password, Key.ENTER)
    await waitFor(async () => (await driver.findElements(By.xpath(`//*[normalize-space(.)='密码已加密']`))).length > 0, {
      what: 'the encrypted password',
    })
  }
  if (monitor || initScript) {
    const tab = await waitFor(async () => {
      for (const t of await visible(driver, '.n-modal .n-tabs-tab')) if ((await t.getText()).trim() === '高级设置') return t
      return null
    }, { what: 'the tab 高级设置' })
    await settled(driver)
    await tab.click()
    if (monitor) await switchOn(driver, '启用监控')
    if (initScript) await switchOn(driver, '启用初始脚本')
  }
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')
  await modalsGone(driver)
}

/** Turns on the switch of the visible form item labelled `label`. */
async function switchOn(driver, label) {
  const item = await waitFor(async () => {
    const found = await driver.findElements(By.xpath(`//div[contains(@class,'n-form-item')][.//label[contains(normalize-space(.), ${xpathText(label)})]]`))
    for (const f of found) if (await f.isDisplayed().catch(() => false)) return f
    return null
  }, { what: `the switch "${label}"` })
  const control = await item.findElement(By.css('.n-switch'))
  await settled(driver, `the switch "${label}" to settle`)
  await control.click()
  await waitFor(async () => (await control.getAttribute('class')).includes('n-switch--active'), { what: `"${label}" switched on` })
}

/** Waits until no dialog is left on the page, its closing transition included. */
export async function modalsGone(driver, timeout = 10000) {
  await waitFor(() => driver.executeScript(`return document.querySelectorAll('.n-modal').length === 0`), {
    timeout,
    what: 'the dialog to close',
  })
}

/** The row of the session list that shows this name, once it is listed. */
export async function sessionRow(driver, name, timeout = 10000) {
  return waitFor(
    async () => {
      const rows = await driver.findElements(By.xpath(`//tr[td[normalize-space(.)=${xpathText(name)}]]`))
      for (const r of rows) if (await r.isDisplayed().catch(() => false)) return r
      return null
    },
    { timeout, what: `the row "${name}"` },
  )
}

export async function sessionRowNames(driver) {
  return driver.executeScript(
    `return [...document.querySelectorAll('.page-session tbody tr')].filter((r) => r.offsetParent).map((r) => r.children[1]?.textContent.trim())`,
  )
}

/**
 * A user's double click: the pointer moves onto the element, then presses and releases twice in one
 * action sequence, so the page receives two clicks and the "dblclick" the browser makes of them.
 */
export async function doubleClick(driver, element) {
  await driver.actions().move({ origin: element }).press().release().press().release().perform()
}

/** Double-clicks the row and waits for its terminal tab; returns the channel id of that tab. */
export async function openSession(driver, name) {
  const before = await channelIds(driver)
  const opened = async () => {
    const current = await currentChannelId(driver)
    return current && !before.includes(current) && (await channelIds(driver)).includes(current) ? current : null
  }
  // One double click, once the list has loaded (rows keep their element across reloads, as they
  // are keyed by session) and the page has settled.
  await waitFor(() => driver.executeScript(`return !document.querySelector('.page-session .n-data-table--loading')`), {
    what: 'the session list to load',
  })
  const cell = await (await sessionRow(driver, name)).findElement(By.css('td:nth-child(2)'))
  await settled(driver, 'the session list to settle')
  await doubleClick(driver, cell)
  return waitFor(opened, { timeout: 30000, what: `the terminal of "${name}"` })
}

export async function channelIds(driver) {
  return (await driver.executeScript(`return window.__norvikTerminals ? window.__norvikTerminals.channelIds() : []`)) ?? []
}

/** The channel id of the active terminal route, lower case as the registry keys it. */
export async function currentChannelId(driver) {
  const id = await driver.executeScript(
    `return location.pathname === '/norvik/terminal' ? new URLSearchParams(location.search).get('channelId') : null`,
  )
  return id ? id.toLowerCase() : null
}

export async function tabTitles(driver) {
  return driver.executeScript(`return [...document.querySelectorAll('.global-side-tab .tab-item')].map((e) => (e.querySelector('.title') ?? e).textContent.trim())`)
}

export async function tabPaths(driver) {
  return driver.executeScript(`return [...document.querySelectorAll('.global-side-tab .tab-item')].map((e) => e.dataset.fullPath)`)
}

/** The last `count` lines of the terminal's active buffer, trailing blank lines dropped. */
export async function lines(driver, channelId, count = 60) {
  const all = (await driver.executeScript(`return window.__norvikTerminals.lastLines(arguments[0], arguments[1])`, channelId, count)) ?? []
  const out = all.map((l) => l.replace(/\s+$/, ''))
  while (out.length && out.at(-1) === '') out.pop()
  return out
}

export async function waitForLine(driver, channelId, match, { timeout = 15000, count = 60 } = {}) {
  const test = typeof match === 'string' ? (l) => l.includes(match) : (l) => match.test(l)
  return waitFor(async () => (await lines(driver, channelId, count)).find(test), {
    timeout,
    what: `a line ${match} in the terminal (last: ${JSON.stringify((await lines(driver, channelId, 8).catch(() => [])))})`,
  })
}

/** Focuses the visible terminal by clicking into it; returns its channel once it has the keys. */
export async function focusTerminal(driver) {
  const screen = await waitFor(async () => (await visible(driver, '.terminal-area .xterm-screen')).at(-1), { what: 'a visible terminal' })
  await settled(driver, 'the terminal page to settle')
  await screen.click()
  return terminalFocused(driver)
}

/** Waits until a terminal view holds the focus (its view and its emulator); returns its channel. */
export async function terminalFocused(driver, channelId = null) {
  return waitFor(
    async () => {
      const focused = await driver.executeScript(`return window.__norvikTerminals.focusedChannel()`)
      return focused && (channelId === null || focused === channelId.toLowerCase()) ? focused : null
    },
    { what: `the terminal focus${channelId ? ` on ${channelId}` : ''}` },
  )
}

/**
 * Waits until a chord pressed now is a hotkey of its own: the focused terminal has the keys and the
 * hotkey service holds its map, with no keystroke within the sequence pause (a chord pressed
 * sooner after the last key would extend that sequence).
 */
export async function readyForChord(driver, channelId = null) {
  const focused = await terminalFocused(driver, channelId)
  await waitFor(() => driver.executeScript(`return window.__norvikTerminals.readyForChord()`), { what: 'the hotkeys to be ready' })
  return focused
}

/** Real key input through WebDriver actions (trusted events), to whatever has the focus. */
export async function type(driver, ...keys) {
  await driver.actions().sendKeys(...keys).perform()
}

/**
 * Types a command line and Enter into the focused terminal: Enter once the shell echoed the line,
 * or at once with `echo: false` (a program that turned the echo off).
 */
export async function run(driver, command, { echo = true } = {}) {
  const channelId = await terminalFocused(driver)
  if (!echo) return type(driver, command, Key.ENTER)
  await type(driver, command)
  // Compared without blanks, since a long line wraps and the terminal trims each row.
  const bare = (text) => text.replace(/\s+/g, '')
  await waitFor(async () => bare((await lines(driver, channelId, 10)).join('')).endsWith(bare(command)), {
    what: `the echo of ${JSON.stringify(command)} (last: ${JSON.stringify(await lines(driver, channelId, 4).catch(() => []))})`,
  })
  await type(driver, Key.ENTER)
}

/** Presses a chord (modifiers held, then the key) through WebDriver actions. */
export async function chord(driver, modifiers, key) {
  let a = driver.actions()
  for (const m of modifiers) a = a.keyDown(m)
  a = a.keyDown(key).keyUp(key)
  for (const m of [...modifiers].reverse()) a = a.keyUp(m)
  await a.perform()
}

/** Waits for a shell prompt ("$ " or "# " at the end of the last line). */
export async function waitForPrompt(driver, channelId, timeout = 30000) {
  await waitFor(async () => /[$#]$/.test((await lines(driver, channelId, 3)).at(-1) ?? ''), {
    timeout,
    what: `a prompt (last: ${JSON.stringify(await lines(driver, channelId, 4).catch(() => []))})`,
  })
}

/** Waits until the shell behind the terminal answers (a marker echoed through it). */
export async function waitForShell(driver, channelId, tag = 'ready') {
  const marker = `nv-${tag}-${Math.random().toString(36).slice(2, 8)}`
  await waitForPrompt(driver, channelId)
  await focusTerminal(driver)
  // Split in the command so the typed echo line itself does not count as the answer.
  await run(driver, `echo ${marker.slice(0, 3)}''${marker.slice(3)}`)
  await waitForLine(driver, channelId, new RegExp(`^${marker}$`), { timeout: 20000 })
}

export { Key, By, waitFor, sleep }

/** Back to the session list the way the router's own links go there. */
export function showSessionList(driver) {
  return driver.executeScript(`history.pushState({}, '', '/norvik/session'); dispatchEvent(new PopStateEvent('popstate'))`)
}

/** An HTTP CONNECT proxy that may reach `targetPort`; with `user`/`password` it wants Basic auth. */
export function startTinyproxy(dir, targetPort, user, password) {
  const extra = user === undefined ? [] : [user, password]
  const port = Number(execFileSync('bash', [path.join(peers, 'tinyproxy.sh'), 'start', dir, String(targetPort), ...extra], { encoding: 'utf8' }).trim())
  return { port, log: path.join(dir, 'tinyproxy.log'), stop: () => execFileSync('bash', [path.join(peers, 'tinyproxy.sh'), 'stop', dir]) }
}

export function startDante(dir, options = []) {
  const port = Number(execFileSync('bash', [path.join(peers, 'dante.sh'), 'start', dir, ...options], { encoding: 'utf8' }).trim())
  return { port, log: path.join(dir, 'danted.log'), stop: () => execFileSync('bash', [path.join(peers, 'dante.sh'), 'stop', dir]) }
}

/**
 * Open connections of `user` on the sshd started in `dir`: its listener forks one child per
 * connection. Counted per server, so other test programs' logins on the machine do not show.
 */
export function sshdConnections(dir, user = 'nvtest') {
  const pid = readFileSync(path.join(dir, 'sshd.pid'), 'utf8').trim()
  try {
    return execFileSync('pgrep', ['-c', '-P', pid, '-f', `^sshd: ${user}`], { encoding: 'utf8' }).trim() | 0
  } catch {
    return 0
  }
}

/** Opens the built-in bash row of the session list in a new tab and waits for its shell; returns its channel id. */
export async function openLocalShell(driver) {
  await showSessionList(driver)
  await waitFor(() => driver.executeScript(`return location.pathname === '/norvik/session'`), { what: 'the session list' })
  // The list comes back through its transition; the choice is made once it is over.
  await pageShown(driver, '.page-session')
  const filter = '.page-session .top-row .n-base-selection'
  const text = await driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? ''`, filter)
  if (!text.includes('SHELL')) await choose(driver, filter, 'SHELL', 0)
  await waitFor(
    async () => (await driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? ''`, filter)).includes('SHELL'),
    { what: 'the SHELL filter' },
  )
  const names = await waitFor(async () => {
    const n = await sessionRowNames(driver)
    return n.length > 0 ? n : null
  }, { what: 'the local shells' })
  const id = await openSession(driver, names.find((n) => /bash/i.test(n)) ?? names[0])
  await waitForShell(driver, id, 'open')
  return id
}

/** Shows a section of the settings page by its navigation title. */
export async function settingsSection(driver, title) {
  await driver.executeScript(`history.pushState({}, '', '/setting'); dispatchEvent(new PopStateEvent('popstate'))`)
  await waitFor(() => driver.executeScript(`return location.pathname === '/setting'`), { what: 'the settings page' })
  const button = await waitFor(async () => {
    const found = await driver.findElements(By.xpath(`//nav[contains(@class,'nav')]//button[normalize-space(.)=${xpathText(title)}]`))
    for (const b of found) if (await b.isDisplayed().catch(() => false)) return b
    return null
  }, { timeout: 30000, what: `the section "${title}"` })
  await settled(driver, 'the settings page to settle')
  await button.click()
}

/**
 * Puts `text` on the CLIPBOARD selection of the test's display. xclip keeps serving it in the
 * background until another owner takes the selection or the display stops.
 */
export async function setClipboard(desktop, text) {
  execFileSync('xclip', ['-selection', 'clipboard', '-i'], { env: desktop.env, input: text, stdio: ['pipe', 'ignore', 'ignore'], timeout: 10000 })
  const read = () => {
    try {
      return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: desktop.env, encoding: 'utf8', timeout: 5000 })
    } catch {
      return null
    }
  }
  await waitFor(() => read() === text, { what: `the clipboard to hold ${JSON.stringify(text)}` })
}
