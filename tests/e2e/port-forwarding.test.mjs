// The " 端口转发 " tab of an SSH terminal, used like a user would: local, dynamic and remote rules
// added, edited, switched off and deleted, their cards and messages, and the traffic each carries.
// One app run against a real sshd, with socat echo targets and a busybox httpd beside it.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import net from 'node:net'
import { execFileSync } from 'node:child_process'
import { readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { sourceDir } from './lib/harness.mjs'
import { assertLegible } from './lib/legibility.mjs'
import { clickFooterTab } from './lib/by-text.mjs'
import {
  By,
  Key,
  clickButton,
  createSshSession,
  terminalFocused,
  openSession,
  run,
  settled,
  showSessionList,
  signIn,
  startSshd,
  startSignedInApp,
  stopSignedInApp,
  visible,
  waitFor,
  waitForLine,
  waitForShell,
  waitMessage,
  type,
  sleep,
} from './lib/session-helpers.mjs'

const peers = path.join(sourceDir, 'tests/peers')

function startPeer(script, dir, ...args) {
  const port = Number(execFileSync('bash', [path.join(peers, script), 'start', dir, ...args], { encoding: 'utf8' }).trim())
  return { port, dir, stop: () => execFileSync('bash', [path.join(peers, script), 'stop', dir]) }
}

let desktop
let driver
let peers_
let sshd
let echo
let echo2
let httpd
let closedSshd

before(async () => {
  ;({ desktop, driver, peer: peers_ } = await startSignedInApp((root) => {
    const started = []
    try {
      started.push((sshd = startSshd(path.join(root, 'sshd'), ['--log-level', 'DEBUG'])))
      started.push((echo = startPeer('echo.sh', path.join(root, 'echo'))))
      started.push((echo2 = startPeer('echo.sh', path.join(root, 'echo2'))))
      started.push((httpd = startPeer('httpd.sh', path.join(root, 'httpd'))))
      started.push((closedSshd = startSshd(path.join(root, 'sshd-closed'), ['--no-tcp-forwarding'])))
    } catch (e) {
      for (const p of started.reverse()) p.stop()
      throw e
    }
    return { stop: () => started.reverse().forEach((p) => p.stop()) }
  }))
})
after(() => stopSignedInApp({ desktop, peer: peers_ }))

/** What comes back from 127.0.0.1:port for `text`, or "<refused>" / "<closed>". */
function exchange(port, text) {
  return new Promise((resolve) => {
    let got = ''
    const socket = net.connect({ host: '127.0.0.1', port })
    const done = (v) => {
      socket.destroy()
      resolve(v)
    }
    socket.setTimeout(10000, () => done(got || '<timeout>'))
    socket.on('connect', () => socket.write(text))
    socket.on('data', (d) => {
      got += d.toString()
      if (got.length >= text.length) done(got)
    })
    socket.on('error', (e) => done(e.code === 'ECONNREFUSED' ? '<refused>' : `<${e.code}>`))
    socket.on('end', () => done(got || '<closed>'))
  })
}

/** What 127.0.0.1:port sends before it closes, when the client sends nothing. */
function firstBytes(port) {
  return new Promise((resolve) => {
    let got = ''
    const socket = net.connect({ host: '127.0.0.1', port })
    socket.setTimeout(10000, () => {
      socket.destroy()
      resolve(got || '<timeout>')
    })
    socket.on('data', (d) => (got += d.toString()))
    socket.on('error', (e) => resolve(`<${e.code}>`))
    socket.on('close', () => resolve(got))
  })
}

/** The lines of the app's daily log files. */
function appLog() {
  const data = desktop.env.XDG_DATA_HOME
  return readdirSync(data, { recursive: true })
    .filter((f) => /(^|\/)logs\/[^/]+\.log$/.test(f))
    .flatMap((f) => readFileSync(path.join(data, f), 'utf8').split('\n'))
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer()
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

/** The visible inputs of the form, in order: host, port, target host, target port (local/remote). */
async function formInput(placeholder, index = 0) {
  return waitFor(async () => (await visible(driver, `.port-forwarding-form input[placeholder="${placeholder}"]`))[index], {
    what: `the form field "${placeholder}" #${index}`,
  })
}

async function setField(placeholder, value, index = 0) {
  const input = await formInput(placeholder, index)
  await input.click()
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  if (value !== '') await input.sendKeys(String(value))
  // naive-ui's number input takes its value on blur
  await driver.executeScript('arguments[0].blur()', input)
}

async function cards() {
  return driver.executeScript(
    `return [...document.querySelectorAll('.port-forwarding .rule-card')].map((c) => ({
       id: c.dataset.ruleId, text: c.querySelector('.rule-text').textContent.trim(),
       disabled: c.textContent.includes('已禁用'), opacity: getComputedStyle(c).opacity }))`,
  )
}

async function cardWith(text) {
  return waitFor(async () => (await cards()).find((c) => c.text === text), { what: `the card "${text}"` })
}

let channel
let localPort

async function openForwardingTab() {
  await clickFooterTab(driver, '端口转发')
  await waitFor(async () => (await visible(driver, '.port-forwarding-form')).length > 0, { what: 'the port forwarding panel' })
  // the card slides open: its fields take input once the transition is over
  await settled(driver, 'the port forwarding panel to settle')
}

test('a local rule from the footer tab carries bytes to the echo', async () => {
  await createSshSession(driver, { name: 'nv-forward', port: sshd.port, user: sshd.user, password: sshd.password })
  channel = await openSession(driver, 'nv-forward')
  await waitForShell(driver, channel)
  await openForwardingTab()

  const port = await freePort()
  await setField('端口', port, 0)
  await setField('端口', echo.port, 1)
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')
  await cardWith(`127.0.0.1:${port} → 127.0.0.1:${echo.port}`)
  await assertLegible(driver, 'SSH footer, 端口转发')
  assert.equal(await exchange(port, 'hello through norvik'), 'hello through norvik')
  localPort = port
})

test('editing the target port and switching the rule off', async () => {
  const port = localPort
  const card = await cardWith(`127.0.0.1:${port} → 127.0.0.1:${echo.port}`)
  await (await driver.findElement(By.css(`.rule-card[data-rule-id="${card.id}"]`))).click()
  await waitFor(async () => (await formInput('端口', 1).then((i) => i.getAttribute('value'))) === String(echo.port), {
    what: 'the rule in the form',
  })
  await setField('端口', echo2.port, 1)
  await clickButton(driver, '保存')
  await waitMessage(driver, '更新成功')
  await cardWith(`127.0.0.1:${port} → 127.0.0.1:${echo2.port}`)
  assert.equal(await exchange(port, 'to the second echo'), 'to the second echo')
  // The form keeps the rule: switch it off and save again.
  await (await driver.findElement(By.css('.port-forwarding-form .n-switch'))).click()
  await clickButton(driver, '保存')
  await waitFor(async () => (await cards()).find((c) => c.id === card.id && c.disabled), { what: 'the disabled card' })
  const off = (await cards()).find((c) => c.id === card.id)
  assert.equal(off.opacity, '0.6')
  assert.equal(await exchange(port, 'x'), '<refused>')
  await clickButton(driver, '取消')
})

test('a dynamic rule serves curl, and the form checks its ports', async () => {
  writeFileSync(path.join(httpd.dir, 'www', 'page.txt'), 'served through socks\n')
  const port = await freePort()
  await clickButton(driver, '动态')
  await setField('端口', port, 0)
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')
  await cardWith(`127.0.0.1:${port} → Dynamic`)
  const body = execFileSync('curl', ['-sS', '--max-time', '20', '--socks5', `127.0.0.1:${port}`, `http://127.0.0.1:${httpd.port}/page.txt`], {
    encoding: 'utf8',
  })
  assert.equal(body, 'served through socks\n')

  // Back to local with no target port: the form asks for it and sends nothing.
  await clickButton(driver, '动态')
  await setField('端口', 1234, 0)
  await clickButton(driver, '本地')
  await clickButton(driver, '保存')
  await waitMessage(driver, '请填写远程端口')
  await setField('端口', '', 0)
  await clickButton(driver, '保存')
  await waitMessage(driver, '请填写本地端口')
})

test('a remote rule brings the server port back, and deleting it closes that port', async () => {
  const port = await freePort()
  await clickButton(driver, '远程')
  await setField('端口', port, 0)
  await setField('目标主机', '127.0.0.1')
  await setField('端口', echo.port, 1)
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')
  const card = await cardWith(`127.0.0.1:${port} → 127.0.0.1:${echo.port}`)
  assert.equal(await exchange(port, 'from the server'), 'from the server')

  // The same rule again is refused, and the form keeps what was typed.
  await clickButton(driver, '远程')
  await setField('端口', port, 0)
  await setField('目标主机', '127.0.0.1')
  await setField('端口', echo.port, 1)
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增失败')
  assert.equal(await (await formInput('端口', 0)).getAttribute('value'), String(port))

  const element = await driver.findElement(By.css(`.rule-card[data-rule-id="${card.id}"]`))
  await driver.actions().move({ origin: element }).perform()
  await (await element.findElement(By.css('.delete'))).click()
  await clickButton(driver, '确定')
  await waitMessage(driver, '删除成功')
  await waitFor(async () => !(await cards()).some((c) => c.id === card.id), { what: 'the card to go' })
  assert.equal(await exchange(port, 'x'), '<refused>')
})

test('an enabled rule runs again after a reconnect and after the app restarts; a disabled one stays off', async () => {
  const port = await freePort()
  await clickButton(driver, '本地')
  await setField('端口', port, 0)
  await setField('端口', echo.port, 1)
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')
  await cardWith(`127.0.0.1:${port} → 127.0.0.1:${echo.port}`)
  assert.equal(await exchange(port, 'before the reconnect'), 'before the reconnect')

  // The shell ends, so does its connection; Enter connects again and the rule moves to the new one.
  // the open card covers most of the terminal: a click on the strip above it gives the terminal
  // the keys and folds the card away
  const screen = (await visible(driver, '.terminal-area .xterm-screen')).at(-1)
  const { height } = await screen.getRect()
  await driver.actions().move({ origin: screen, x: 0, y: -Math.floor(height / 2) + 8 }).click().perform()
  await terminalFocused(driver, channel)
  await run(driver, 'exit')
  await waitForLine(driver, channel, '连接失败！按回车键重新连接...', { timeout: 20000 })
  await sleep(300)
  await type(driver, Key.ENTER)
  await waitForShell(driver, channel, 'reconnected')
  await waitFor(async () => (await exchange(port, 'after the reconnect')) === 'after the reconnect', {
    what: 'the rule on the new connection',
  })

  // A new run of the app over the same data folder: opening the session starts its enabled rules.
  const first = desktop.runsRecorded().at(-1)
  await driver.quit()
  await waitFor(() => desktop.runsRecorded().find((r) => r.id === first.id).code !== null, {
    timeout: 20000,
    what: 'the first run to end',
  })
  assert.equal(await exchange(port, 'x'), '<refused>')
  driver = await desktop.launch()
  await signIn(driver)
  channel = await openSession(driver, 'nv-forward')
  await waitForShell(driver, channel, 'restarted')
  await waitFor(async () => (await exchange(port, 'after the restart')) === 'after the restart', {
    what: 'the rule in the new run',
  })
  assert.equal(await exchange(localPort, 'x'), '<refused>')
  await openForwardingTab()
  await cardWith(`127.0.0.1:${port} → 127.0.0.1:${echo.port}`)
  assert.ok((await cards()).find((c) => c.text === `127.0.0.1:${localPort} → 127.0.0.1:${echo2.port}`).disabled)
})

test('a rule on 0.0.0.0 shows its host as stored and carries bytes', async () => {
  const port = await freePort()
  await clickButton(driver, '本地')
  await setField('host', '0.0.0.0')
  await setField('端口', port, 0)
  await setField('端口', echo.port, 1)
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')
  await cardWith(`0.0.0.0:${port} → 127.0.0.1:${echo.port}`)
  assert.equal(await exchange(port, 'on every address'), 'on every address')
})

test('a server that forbids forwarding: each refused client of a local rule is logged with the reason, a remote rule fails', async () => {
  await showSessionList(driver)
  await createSshSession(driver, { name: 'nv-no-forward', port: closedSshd.port, user: closedSshd.user, password: closedSshd.password })
  channel = await openSession(driver, 'nv-no-forward')
  await waitForShell(driver, channel)
  await openForwardingTab()

  // The rule itself only listens here, so it is saved and shown; the server refuses each channel.
  const port = await freePort()
  await clickButton(driver, '本地')
  await setField('端口', port, 0)
  await setField('端口', echo.port, 1)
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')
  await cardWith(`127.0.0.1:${port} → 127.0.0.1:${echo.port}`)
  assert.equal(await firstBytes(port), '')
  const refused = `WARN - 打开SSH直连通道失败: 127.0.0.1:${port} -> 127.0.0.1:${echo.port}: administratively prohibited: open failed`
  await waitFor(() => appLog().some((l) => l.endsWith(refused)), { what: `"${refused}" in the log` })

  // A remote rule asks the server, which refuses: the form's failure text, and no card.
  const remote = await freePort()
  await clickButton(driver, '远程')
  await setField('端口', remote, 0)
  await setField('端口', echo.port, 1)
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增失败')
  assert.equal(await (await formInput('端口', 0)).getAttribute('value'), String(remote))
  assert.ok(!(await cards()).some((c) => c.text.startsWith(`127.0.0.1:${remote} `)))
})
