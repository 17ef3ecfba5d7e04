// "测试连接" in the SSH form against real peers (password, HTTP and SOCKS5 proxies, jump hosts, a
// key with passphrase), an interactive session without a stored password opened twice on one
// shared connection, the file panel of such a session's second tab, a key session opened again and
// reopened, and a session behind an interactive jump host opened twice. One app run; every peer is
// started through tests/peers/.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { chmodSync, chownSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { execFileSync } from 'node:child_process'
import { Desktop, sourceDir } from './lib/harness.mjs'
import { assertLegible } from './lib/legibility.mjs'
import * as panel from './lib/file-panel.mjs'
import {
  By,
  Key,
  choose,
  clickButton,
  createSshSession,
  fill,
  modalsGone,
  openSession,
  settled,
  showSessionList,
  signIn,
  channelIds,
  sshdConnections,
  startDante,
  tabPaths,
  startSshd,
  startTinyproxy,
  visible,
  waitFor,
  waitForShell,
  waitMessage,
} from './lib/session-helpers.mjs'

let desktop
let driver
const peers = {}
const dirs = {}
let proxyRoot

before(async () => {
  desktop = await Desktop.start({ wm: true })
  for (const name of ['target', 'jump', 'refuse', 'panel']) dirs[name] = path.join(desktop.root, name)
  // the proxies write their logs as an unprivileged user, who cannot enter the desktop's 0700 folder
  proxyRoot = mkdtempSync(path.join(tmpdir(), 'norvik-e2e-proxies-'))
  chmodSync(proxyRoot, 0o755)
  for (const name of ['http', 'httpAuth', 'socks']) dirs[name] = path.join(proxyRoot, name)
  peers.target = startSshd(dirs.target)
  peers.jump = startSshd(dirs.jump, ['--listen', '127.0.0.2'])
  peers.refuse = startSshd(dirs.refuse, ['--listen', '127.0.0.3', '--no-tcp-forwarding'])
  // a server of its own for the file panel's logins, so its log shows only them
  peers.panel = startSshd(dirs.panel, ['--listen', '127.0.0.4'])
  peers.http = startTinyproxy(dirs.http, peers.target.port)
  peers.proxyUser = 'nvproxy'
  peers.proxyPassword = Math.random().toString(36).slice(2, 12)
  peers.httpAuth = startTinyproxy(dirs.httpAuth, peers.target.port, peers.proxyUser, peers.proxyPassword)
  peers.socks = startDante(dirs.socks, ['--log-connect'])
  driver = await desktop.launch()
  await signIn(driver)
})
after(async () => {
  // the peers first: their folders live in the desktop's, which its stop removes
  try {
    for (const p of Object.values(peers)) if (p && typeof p.stop === 'function') p.stop()
    await desktop?.stop()
  } finally {
    if (proxyRoot) rmSync(proxyRoot, { recursive: true, force: true })
  }
})

const user = () => peers.target.user
const password = () => peers.target.password
const readLog = (file) => {
  try {
    return readFileSync(file, 'utf8')
  } catch {
    return ''
  }
}
// sshd logs every login it let in; counting them shows a test really reached that server
const logins = (name) => (readLog(path.join(dirs[name], 'sshd.log')).match(/Accepted \w+ for nvtest/g) ?? []).length

/** Clicks "测试连接" and answers the text of the message it shows (earlier messages do not count). */
async function testConnect() {
  await driver.executeScript(`document.querySelectorAll('.n-message__content').forEach((e) => (e.dataset.seen = '1'))`)
  await clickButton(driver, '测试连接')
  return waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('.n-message__content')].filter((e) => !e.dataset.seen)
           .map((e) => e.textContent.trim()).find((t) => t.startsWith('测试连接')) ?? null`,
      ),
    { timeout: 60000, what: 'the test-connect message' },
  ).finally(() =>
    // read: out of the way of the fields they cover
    driver.executeScript('window.$message?.destroyAll()'),
  )
}

/** "编辑密码" (or "设置密码" when none is held), types the new password and ends with Enter. */
async function setPassword(text, button = '编辑密码') {
  await clickButton(driver, button)
  const field = await waitFor(async () => (await visible(driver, 'input[placeholder="请输入新密码"]')).at(-1), { what: 'the password field' })
  // "编辑密码" puts the decrypted password in first; only the new text may stay
  await waitFor(async () => button === '设置密码' || (await field.getAttribute('value')) !== '', { what: 'the decrypted password' })
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  await field.sendKeys(text, Key.ENTER)
  await waitFor(async () => (await driver.findElements(By.xpath(`//*[normalize-space(.)='密码已加密']`))).length > 0, {
    what: 'the encrypted password',
  })
}

const proxySelect = '.base-right .proxy-form .n-base-selection'

/**
 * The test's messages stack over the top of the dialog for a few seconds; a click they take reaches
 * nothing below, so the click waits until they have gone.
 */
async function unhidden(action) {
  await waitFor(() => driver.executeScript(`return document.querySelectorAll('.n-message').length === 0`), {
    timeout: 20000,
    what: 'the messages to go',
  })
  await settled(driver, 'the messages to leave')
  return action()
}
const pick = (label, index) => unhidden(() => choose(driver, proxySelect, label, index))

/** The proxy's optional user name and password fields (both "可选"), in form order. */
async function proxyCredentials(name, pass) {
  const [nameField, passField] = await waitFor(async () => {
    const f = await visible(driver, '.proxy-form input[placeholder="可选"]')
    return f.length === 2 ? f : null
  }, { what: 'the proxy credential fields' })
  for (const [field, text] of [[nameField, name], [passField, pass]]) {
    await unhidden(() => field.click())
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
    if (text) await field.sendKeys(text)
  }
}

async function chooseAuth(label) {
  const radio = await waitFor(
    async () => {
      for (const r of await driver.findElements(By.xpath(`//label[contains(@class,'n-radio-button')][normalize-space(.)='${label}']`)))
        if (await r.isDisplayed().catch(() => false)) return r
      return null
    },
    { what: `the radio "${label}"` },
  )
  await unhidden(() => radio.click())
}

/** The key dialog: the key text pasted into its text area, the passphrase typed into its field. */
async function storeKey(keyText, passphrase) {
  await clickButton(driver, '上传密钥')
  const area = await waitFor(async () => (await visible(driver, '.n-modal textarea:not([placeholder])')).at(-1), { what: 'the key text area' })
  await settled(driver, 'the key dialog to open')
  await area.click()
  // pasted from the X clipboard as a user would paste a key file's text; xclip serves it from a
  // child of its own, so the paste waits until the display answers with the text
  execFileSync('xclip', ['-selection', 'clipboard', '-i'], { env: desktop.env, input: keyText, stdio: ['pipe', 'ignore', 'ignore'] })
  const clipboard = () => {
    try {
      return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: desktop.env, encoding: 'utf8', timeout: 5000 })
    } catch {
      return null
    }
  }
  await waitFor(() => clipboard() === keyText, { what: 'the key on the clipboard' })
  // one Ctrl+V, once the text area holds the focus
  await waitFor(() => driver.executeScript(`return document.activeElement === arguments[0]`, area), { what: 'the focus in the key text area' })
  await area.sendKeys(Key.chord(Key.CONTROL, 'v'))
  await waitFor(async () => (await area.getAttribute('value')).trim() === keyText.trim(), { what: 'the pasted key' })
  const phrase = (await visible(driver, '.n-modal input[type="password"]')).at(-1)
  await phrase.click()
  await phrase.sendKeys(passphrase)
  await clickButton(driver, '保存')
  await waitFor(async () => (await driver.findElements(By.xpath(`//*[normalize-space(.)='密钥已加密保存']`))).length > 0, {
    what: 'the encrypted key',
  })
  await waitFor(async () => (await visible(driver, '.n-modal textarea:not([placeholder])')).length === 0, { what: 'the key dialog to close' })
}

/** Turns on "交互式" in the open session form. */
async function interactiveOn() {
  const interactive = await waitFor(
    async () => {
      const found = await driver.findElements(
        By.xpath(`//div[contains(@class,'n-form-item')][.//span[contains(@class,'n-form-item-label__text')][normalize-space(.)='交互式']]//*[@role='switch']`),
      )
      for (const s of found) if (await s.isDisplayed().catch(() => false)) return s
      return null
    },
    { what: 'the switch "交互式"' },
  )
  await interactive.click()
  await waitFor(async () => (await interactive.getAttribute('aria-checked')) === 'true', { what: 'interactive on' })
}

/** Opens the new-session form and fills in where it goes: its name, the address, the port and the test user. */
async function newSessionForm(name, host, port) {
  await clickButton(driver, '新会话')
  await fill(driver, '输入主机名称', name)
  await fill(driver, '请输入主机IP地址', host)
  await fill(driver, '请输入端口号', port)
  await fill(driver, '请输入用户名', user())
}

/** Saves the open session form as an interactive session (it asks for its password). */
async function saveInteractive() {
  await interactiveOn()
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')
  await modalsGone(driver)
}

/** The tab of the terminal on `channelId`, closed with its close button. */
async function closeTerminal(channelId) {
  const fullPath = (await tabPaths(driver)).find((p) => p.toLowerCase().includes(`channelid=${channelId}`))
  assert.ok(fullPath, `a tab for ${channelId}`)
  const button = await driver.findElement(By.css(`.global-side-tab .tab-item[data-full-path="${fullPath}"] .close`))
  await settled(driver)
  await button.click()
  await waitFor(async () => !(await tabPaths(driver)).includes(fullPath), { what: `the tab ${fullPath} to close` })
}

/** Counts every prompt with this placeholder that ever appears, so none can come and go unseen. */
async function countPrompts(placeholder) {
  await driver.executeScript(
    `const placeholder = arguments[0]
    window.__nvPromptsBy = window.__nvPromptsBy ?? {}
    window.__nvPromptsBy[placeholder] = 0
    new MutationObserver(() => {
      for (const i of document.querySelectorAll('input[placeholder="' + placeholder + '"]')) {
        if (!i.dataset.countedBy) { i.dataset.countedBy = '1'; window.__nvPromptsBy[placeholder]++ }
      }
    }).observe(document.body, { childList: true, subtree: true })`,
    placeholder,
  )
  return () => driver.executeScript('return window.__nvPromptsBy[arguments[0]]', placeholder)
}

test('"测试连接" reports real logins directly, through proxies and jump hosts, and with a key', async () => {
  // the jump hosts are sessions of their own, saved before the form that lists them opens
  await createSshSession(driver, { name: 'nv-jump', host: '127.0.0.2', port: peers.jump.port, user: user(), password: password() })
  await createSshSession(driver, { name: 'nv-jump-refuse', host: '127.0.0.3', port: peers.refuse.port, user: user(), password: password() })

  await newSessionForm('nv-test', '127.0.0.1', peers.target.port)

  await setPassword(password(), '设置密码')
  let before = logins('target')
  assert.equal(await testConnect(), '测试连接成功')
  assert.ok(logins('target') > before, 'the target let the test in')

  await setPassword('not-the-password')
  assert.equal(await testConnect(), '测试连接失败:验证失败：用户名或密码错误')
  await setPassword(password())

  // HTTP CONNECT without authentication
  await pick('Http', 0)
  await unhidden(() => fill(driver, '请输入代理主机', '127.0.0.1'))
  await unhidden(() => fill(driver, '请输入代理端口', peers.http.port))
  before = logins('target')
  assert.equal(await testConnect(), '测试连接成功')
  assert.match(readLog(peers.http.log), new RegExp(`127\\.0\\.0\\.1:${peers.target.port}`), 'the CONNECT went through tinyproxy')
  assert.ok(logins('target') > before)

  // HTTP CONNECT with Basic authentication: refused without the credentials, passed with them
  await unhidden(() => fill(driver, '请输入代理端口', peers.httpAuth.port))
  assert.match(await testConnect(), /^测试连接失败:Failed to connect via HTTP proxy 127\.0\.0\.1:\d+ to target 127\.0\.0\.1:\d+: .*407/)
  await proxyCredentials(peers.proxyUser, peers.proxyPassword)
  before = logins('target')
  assert.equal(await testConnect(), '测试连接成功')
  assert.ok(logins('target') > before)

  // SOCKS5 without credentials (dante lets them pass)
  await pick('Socket', 0)
  await proxyCredentials('', '')
  await unhidden(() => fill(driver, '请输入代理端口', peers.socks.port))
  before = logins('target')
  assert.equal(await testConnect(), '测试连接成功')
  assert.ok(logins('target') > before)
  assert.match(
    readLog(peers.socks.log),
    new RegExp(`pass\\(\\d+\\): tcp/connect .* 127\\.0\\.0\\.1\\.${peers.target.port}$`, 'm'),
    'dante passed the connection',
  )

  // a jump host: the hop logs in with its stored password, then the target behind it
  await pick('JumpHost', 0)
  await pick('nv-jump', 1)
  const beforeJump = logins('jump')
  before = logins('target')
  assert.equal(await testConnect(), '测试连接成功')
  assert.ok(logins('jump') > beforeJump, 'the jump host let the hop in')
  assert.ok(logins('target') > before, 'the target was reached through the hop')

  // a jump host that forwards nothing: the login works, the channel to the target is refused
  await pick('nv-jump-refuse', 1)
  assert.match(
    await testConnect(),
    new RegExp(`^测试连接失败:Failed to connect via JumpHost to target 127\\.0\\.0\\.1:${peers.target.port}: .+`),
  )

  // a key with passphrase typed into the key dialog; a wrong passphrase fails first
  await pick('直连', 0)
  await chooseAuth('公私钥')
  const state = execFileSync('bash', [path.join(sourceDir, 'tests/peers/test_user.sh')], { encoding: 'utf8' }).trim()
  const keyText = readFileSync(path.join(state, 'id_ed25519_enc'), 'utf8')
  const passphrase = readFileSync(path.join(state, 'passphrase'), 'utf8').trim()
  await storeKey(keyText, 'not-the-passphrase')
  assert.match(await testConnect(), /^测试连接失败:验证失败：.*passphrase/)
  await clickButton(driver, '忘记密钥')
  await storeKey(keyText, passphrase)
  before = logins('target')
  assert.equal(await testConnect(), '测试连接成功')
  assert.match(readLog(path.join(dirs.target, 'sshd.log')), /Accepted publickey for nvtest/)
  assert.ok(logins('target') > before)

  // nothing the tests opened is kept: the pool never sees a test connection
  await waitFor(() => sshdConnections(dirs.target) === 0, { what: 'the test connections to close' })
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')
  await modalsGone(driver)
})

test('an interactive session asks once for its password; a second tab shares the connection', async () => {
  await showSessionList(driver)
  await modalsGone(driver)
  await newSessionForm('nv-ask', '127.0.0.1', peers.target.port)
  await saveInteractive()

  const prompts = await countPrompts('127.0.0.1 密码')

  const first = await openSession(driver, 'nv-ask')
  const field = await waitFor(async () => (await visible(driver, 'input[placeholder="127.0.0.1 密码"]')).at(-1), {
    timeout: 20000,
    what: 'the password prompt',
  })
  // the prompt of the connect builder confirms with "确认" (the password-change dialog saves)
  await waitFor(async () => (await driver.findElements(By.xpath(`//div[contains(@class,'n-dialog')]//button[normalize-space(.)='确认']`))).length > 0, {
    what: 'the prompt\'s "确认"',
  })
  await field.sendKeys(password(), Key.ENTER)
  await waitForShell(driver, first, 'first')
  assert.equal(await prompts(), 1, 'one prompt for the first tab')
  assert.equal(sshdConnections(dirs.target), 1, 'one connection after the first tab')

  await showSessionList(driver)
  const second = await openSession(driver, 'nv-ask')
  assert.notEqual(second, first, 'every opening has its own channel')
  await waitForShell(driver, second, 'second')
  assert.equal(await prompts(), 1, 'the second tab asked for nothing')
  assert.equal(sshdConnections(dirs.target), 1, 'the second tab shares the first one\'s connection')
})


/** Every message text shown from now on, however briefly. */
async function watchMessages() {
  await driver.executeScript(
    `window.__nvMessagesSeen = []
    new MutationObserver(() => {
      for (const m of document.querySelectorAll('.n-message__content')) {
        if (!m.dataset.watched) { m.dataset.watched = '1'; window.__nvMessagesSeen.push(m.textContent.trim()) }
      }
    }).observe(document.body, { childList: true, subtree: true })`,
  )
  return () => driver.executeScript('return window.__nvMessagesSeen')
}

test('the file panel of a second tab of an interactive session asks once for the password and lists', async () => {
  // a folder of the test user's with a known file, in lower case (keys sent later may lose Shift)
  const folder = `/tmp/nv-panel-ask-${Math.random().toString(36).slice(2, 10)}`
  const uid = Number(execFileSync('id', ['-u', user()], { encoding: 'utf8' }).trim())
  mkdirSync(folder)
  writeFileSync(path.join(folder, 'listed.txt'), 'here')
  chownSync(folder, uid, -1)
  chownSync(path.join(folder, 'listed.txt'), uid, -1)
  try {
    await showSessionList(driver)
    await modalsGone(driver)
    await newSessionForm('nv-panel-ask', '127.0.0.4', peers.panel.port)
    await saveInteractive()
    const prompts = await countPrompts('127.0.0.4 密码')
    const seen = await watchMessages()

    const first = await openSession(driver, 'nv-panel-ask')
    const field = await waitFor(async () => (await visible(driver, 'input[placeholder="127.0.0.4 密码"]')).at(-1), {
      timeout: 20000,
      what: 'the first tab\'s password prompt',
    })
    await field.sendKeys(password(), Key.ENTER)
    await waitForShell(driver, first, 'panel-first')
    await showSessionList(driver)
    const second = await openSession(driver, 'nv-panel-ask')
    await waitForShell(driver, second, 'panel-second')
    assert.equal(await prompts(), 1, 'the second tab joined the first one\'s connection without asking')

    // the second tab holds no password: its panel asks for it, once, before it logs in
    await panel.openSftpTab(driver)
    const asked = await waitFor(async () => (await visible(driver, 'input[placeholder="127.0.0.4 密码"]')).at(-1), {
      timeout: 20000,
      what: 'the panel\'s password prompt',
    })
    await assertLegible(driver, 'file panel password prompt')
    await asked.sendKeys(password(), Key.ENTER)
    await modalsGone(driver)
    await panel.goTo(driver, folder)
    await panel.element(driver, `[data-testid="fm-table"] tr[data-path="${folder}/listed.txt"]`, 'the listed file')
    await assertLegible(driver, 'file panel of a joining tab')
    assert.equal(await prompts(), 2, 'the panel asked once')

    const log = readLog(path.join(dirs.panel, 'sshd.log'))
    assert.deepEqual(log.match(/^.*Failed (password|keyboard-interactive\S*) for .*$/gm) ?? [], [], 'no failed login, with an empty password or any other')
    assert.equal((log.match(/Accepted password for nvtest/g) ?? []).length, 2, 'one login for the tabs, one for the panel')
    assert.deepEqual((await seen()).filter((m) => m.includes('验证失败')), [], 'no failed login shown')
  } finally {
    rmSync(folder, { recursive: true, force: true })
  }
})

test('a key session opens a second tab on its connection, and reopens after its tabs have closed', async () => {
  // the password tabs share the target's key (same user and address): they go first, so the key
  // session makes its own connection
  for (const id of await channelIds(driver)) await closeTerminal(id)
  await waitFor(() => sshdConnections(dirs.target) === 0, { what: 'the password tabs\' connection to close' })
  const keyLogins = () => (readLog(path.join(dirs.target, 'sshd.log')).match(/Accepted publickey for nvtest/g) ?? []).length
  const before = keyLogins()

  await showSessionList(driver)
  const first = await openSession(driver, 'nv-test')
  await waitForShell(driver, first, 'key-first')
  assert.equal(keyLogins(), before + 1, 'the stored key logged in')

  await showSessionList(driver)
  const second = await openSession(driver, 'nv-test')
  await waitForShell(driver, second, 'key-second')
  assert.equal(sshdConnections(dirs.target), 1, 'the second tab shares the connection')

  // closed and opened again while the other tab keeps the connection: it joins it
  await closeTerminal(first)
  await showSessionList(driver)
  const third = await openSession(driver, 'nv-test')
  await waitForShell(driver, third, 'key-third')
  assert.equal(sshdConnections(dirs.target), 1)
  assert.equal(keyLogins(), before + 1, 'no new login while the connection lives')

  // every tab closed: the reopened one logs in again with the stored key
  for (const id of [second, third]) await closeTerminal(id)
  await waitFor(() => sshdConnections(dirs.target) === 0, { what: 'the key connection to close' })
  await showSessionList(driver)
  const fourth = await openSession(driver, 'nv-test')
  await waitForShell(driver, fourth, 'key-fourth')
  assert.equal(keyLogins(), before + 2)
  await closeTerminal(fourth)
})

test('a session behind an interactive jump host asks for the hop\'s password once; a second open asks nothing', async () => {
  await showSessionList(driver)
  await modalsGone(driver)
  await newSessionForm('nv-hop-ask', '127.0.0.2', peers.jump.port)
  await saveInteractive()

  await newSessionForm('nv-behind', '127.0.0.1', peers.target.port)
  await setPassword(password(), '设置密码')
  await pick('JumpHost', 0)
  await pick('nv-hop-ask', 1)
  await unhidden(() => clickButton(driver, '保存'))
  await waitMessage(driver, '新增成功')
  await modalsGone(driver)

  const prompts = await countPrompts('127.0.0.2 密码')
  const first = await openSession(driver, 'nv-behind')
  const field = await waitFor(async () => (await visible(driver, 'input[placeholder="127.0.0.2 密码"]')).at(-1), {
    timeout: 20000,
    what: 'the jump host\'s password prompt',
  })
  await field.sendKeys(password(), Key.ENTER)
  await waitForShell(driver, first, 'behind-first')
  assert.equal(await prompts(), 1, 'one prompt for the first tab')
  assert.equal(sshdConnections(dirs.jump), 1, 'one hop connection')

  await showSessionList(driver)
  const second = await openSession(driver, 'nv-behind')
  await waitForShell(driver, second, 'behind-second')
  assert.equal(await prompts(), 1, 'the second open asked nothing')
  assert.equal(sshdConnections(dirs.jump), 1, 'the second tab shares the chain')
  assert.equal(sshdConnections(dirs.target), 1)
})

test('a stored password the server refuses opens the change prompt; the new one connects, and a second tab asks nothing', async () => {
  await showSessionList(driver)
  await createSshSession(driver, { name: 'nv-stale', port: peers.target.port, user: user(), password: 'not-the-password' })
  const first = await openSession(driver, 'nv-stale')
  const field = await waitFor(async () => (await visible(driver, 'input[placeholder="修改127.0.0.1 密码"]')).at(-1), {
    timeout: 30000,
    what: 'the password change prompt',
  })
  await waitFor(() => driver.executeScript(`return document.activeElement === arguments[0]`, field), { what: 'the focus in the prompt' })
  await assertLegible(driver, 'password change prompt')
  await field.sendKeys(password(), Key.ENTER)
  await modalsGone(driver)
  await waitForShell(driver, first, 'changed')

  // a second opening of the session asks for nothing
  await showSessionList(driver)
  const second = await openSession(driver, 'nv-stale')
  await waitForShell(driver, second, 'stored')
  assert.equal((await visible(driver, 'input[placeholder="修改127.0.0.1 密码"]')).length, 0, 'no prompt the second time')
})
