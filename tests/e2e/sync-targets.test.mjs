// Synchronisation between two installations (two homes, two windows) through the settings page:
// a local folder, a WebDAV folder on a real rclone server and the cloud account on the cloud
// fixture. Sessions made on A show in B's open session list after B's import, without a restart.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readdirSync, rmSync } from 'node:fs'
import path from 'node:path'
import { By, Desktop, invoke, sealed, sourceDir, waitFor, waitForApp, pressClosing } from './lib/harness.mjs'
import {
  choose,
  clickButton,
  createSshSession,
  fill,
  modalsGone,
  sessionRowNames,
  settingsSection,
  settled,
  showSessionList,
  startCloud,
  visible,
  waitMessage,
} from './lib/session-helpers.mjs'

const peers = path.join(sourceDir, 'tests/peers')
const KEY = 'shared sync key'
const EMAIL = 'sync@example.cn'

let a
let b
let cloud
let webdav
let token
let root

/** rclone's WebDAV server (tests/peers/rclone_webdav.sh) serving `dir`/dav as duser/dpass. */
function startWebdav(dir) {
  const script = path.join(peers, 'rclone_webdav.sh')
  const port = Number(execFileSync('bash', [script, 'start', dir], { encoding: 'utf8' }).trim())
  return { endpoint: `http://127.0.0.1:${port}/`, root: path.join(dir, 'dav'), stop: () => execFileSync('bash', [script, 'stop', dir]) }
}

// One account for both installations: the fixture gives one e-mail address one token.
function accountToken() {
  const reply = execFileSync(
    'curl',
    ['-sS', '--cacert', cloud.env.NORVIK_CLOUD_CA_FILE, '-H', 'Content-Type: application/json', '-d', JSON.stringify({ email: EMAIL, code: '123456' }),
      `https://127.0.0.1:${cloud.port}/user/emailLogin`],
    { encoding: 'utf8' },
  )
  return JSON.parse(reply).data
}

async function startInstallation(token) {
  const desktop = await Desktop.start({ wm: true })
  Object.assign(desktop.env, cloud.env)
  const driver = await desktop.launch()
  await waitForApp(driver)
  await driver.executeScript(`localStorage.setItem('token', arguments[0])`, sealed(token, 3600))
  await driver.get('norvik://localhost/norvik/session')
  await waitForApp(driver)
  await waitFor(() => driver.executeScript(`return location.pathname === '/norvik/session'`), { timeout: 20000, what: 'the session list' })
  return { desktop, driver }
}

before(async () => {
  root = execFileSync('mktemp', ['-d', '-t', 'norvik-sync-e2e-XXXXXX'], { encoding: 'utf8' }).trim()
  cloud = startCloud(path.join(root, 'cloud'))
  webdav = startWebdav(path.join(root, 'webdav'))
  mkdirSync(path.join(webdav.root, 'sync'))
  token = accountToken()
  a = await startInstallation(token)
  b = await startInstallation(token)
})
after(async () => {
  const stops = [() => a?.desktop.stop(), () => b?.desktop.stop(), () => webdav?.stop(), () => cloud?.stop()]
  if (!process.env.NORVIK_E2E_KEEP) stops.push(() => root && rmSync(root, { recursive: true, force: true }))
  for (const stop of stops) {
    try {
      await stop()
    } catch {
      // the others still stop
    }
  }
})

/** The input of the settings row titled `title`. */
async function rowInput(driver, title) {
  return waitFor(
    async () => {
      const found = await driver.findElements(By.xpath(`//div[contains(@class,'setting-row')][div[@class='text']/div[normalize-space(.)='${title}']]//input`))
      for (const f of found) if (await f.isDisplayed().catch(() => false)) return f
      return null
    },
    { what: `the input of "${title}"` },
  )
}

async function typeInto(driver, title, text) {
  const input = await rowInput(driver, title)
  await input.click()
  await input.sendKeys(...[...text])
}

/** The data block of the settings page with the key set through its dialog. */
async function openDataSettings({ driver }) {
  await settingsSection(driver, '应用')
  await waitFor(async () => (await visible(driver, '.data-setting')).length > 0, { what: 'the data block' })
  await settled(driver)
}

async function setKey({ driver }) {
  await clickButton(driver, '设置')
  await fill(driver, '密钥', KEY)
  await clickButton(driver, '确定')
  await modalsGone(driver)
  await waitFor(async () => (await driver.findElements(By.xpath(`//div[contains(@class,'data-setting')]//button[normalize-space(.)='修改']`))).length > 0, {
    what: 'the stored key',
  })
}

async function chooseType({ driver }, label) {
  await choose(driver, '.data-setting .n-select', label, 0)
  await settled(driver)
}

/** Clicks the button of the settings row titled `row` whose text is `label`. */
async function rowButton(driver, row, label) {
  const button = await waitFor(
    async () => {
      const found = await driver.findElements(
        By.xpath(`//div[contains(@class,'setting-row')][div[@class='text']/div[normalize-space(.)='${row}']]//button[normalize-space(.)='${label}']`),
      )
      for (const f of found) if (await f.isDisplayed().catch(() => false)) return f
      return null
    },
    { what: `"${label}" of "${row}"` },
  )
  await settled(driver)
  await button.click()
}

const answerNextDialog = (driver, answer) => driver.executeScript(`window.__norvikTerminals.answerNextDialog(arguments[0])`, answer)
const sql = (installation, query) =>
  execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(installation.desktop.env.XDG_DATA_HOME, 'norvik', 'local.db'), query], { encoding: 'utf8' }).trim()

/** Shows the session list and waits until it lists exactly `expected` (in any order). */
async function listedSessions({ driver }, expected) {
  await showSessionList(driver)
  const want = JSON.stringify([...expected].sort())
  await waitFor(async () => JSON.stringify((await sessionRowNames(driver)).sort()) === want, {
    timeout: 20000,
    what: `the session list to hold ${want}`,
  })
}

test('a local folder carries A\'s sessions to B', async () => {
  await createSshSession(a.driver, { name: 'sync-web', port: 22, user: 'root' })
  await createSshSession(a.driver, { name: 'sync-db', port: 22, user: 'root' })
  for (const at of [a, b]) {
    await openDataSettings(at)
    await setKey(at)
    await chooseType(at, '本地同步')
  }
  const folder = path.join(a.desktop.root, 'exports')
  mkdirSync(folder)
  await answerNextDialog(a.driver, folder)
  await rowButton(a.driver, '本地同步', '导出')
  await waitMessage(a.driver, '导出成功', 20000)
  const files = readdirSync(folder)
  assert.equal(files.length, 1)
  assert.match(files[0], /^Norvik-windows-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.json$/)

  await answerNextDialog(b.driver, path.join(folder, files[0]))
  await rowButton(b.driver, '本地同步', '导入')
  await waitMessage(b.driver, '导入成功', 20000)
  await listedSessions(b, ['sync-web', 'sync-db'])
})

test('a WebDAV folder carries them too, and a wrong password reads as the server says', async () => {
  await showSessionList(a.driver)
  await createSshSession(a.driver, { name: 'sync-dav', port: 22, user: 'root' })
  for (const at of [a, b]) {
    await openDataSettings(at)
    await chooseType(at, 'Webdav')
    // The password first: each keystroke stores the whole record in order, so once the user name
    // is stored, so is everything before it.
    await typeInto(at.driver, '密码', 'dpass')
    await typeInto(at.driver, 'Endpoint', webdav.endpoint)
    await typeInto(at.driver, '路径', 'sync')
    await typeInto(at.driver, '用户名', 'duser')
    await waitFor(() => sql(at, 'SELECT webdav_username || webdav_path FROM base_setup') === 'dusersync', { what: 'the WebDAV settings stored' })
  }
  await rowButton(a.driver, 'Webdav同步', '导出')
  await waitMessage(a.driver, '导出成功', 20000)
  assert.equal(readdirSync(path.join(webdav.root, 'sync')).filter((n) => n.startsWith('Norvik-windows-')).length, 1)

  await rowButton(b.driver, 'Webdav同步', '导入')
  await waitMessage(b.driver, '导入成功', 20000)
  const names = sql(b, 'SELECT session_name FROM session ORDER BY session_name').split('\n')
  assert.deepEqual(names, ['sync-dav', 'sync-db', 'sync-web'])

  await typeInto(a.driver, '密码', 'x')
  await waitFor(() => sql(a, 'SELECT webdav_password FROM base_setup') !== sql(b, 'SELECT webdav_password FROM base_setup'), { what: 'the new password stored' })
  await rowButton(a.driver, 'Webdav同步', '导出')
  await waitMessage(a.driver, 'HTTP status 401 Unauthorized', 20000)
  await rowButton(a.driver, 'Webdav同步', '导入')
  await waitMessage(a.driver, 'WebDAV 文件夹不存在: sync', 20000)
})

test('the cloud account carries them through a push and an update', async () => {
  await showSessionList(a.driver)
  // the last step's message toasts sit over the top of the new-session dialog until they go
  await waitFor(() => a.driver.executeScript(`return document.querySelectorAll('.n-message').length === 0`), {
    what: 'the messages to go',
  })
  await createSshSession(a.driver, { name: 'sync-cloud', port: 22, user: 'root' })
  for (const at of [a, b]) {
    await openDataSettings(at)
    await chooseType(at, '云端同步')
  }
  await rowButton(a.driver, '云端同步', '推送')
  await waitMessage(a.driver, '推送成功', 20000)
  await rowButton(b.driver, '云端同步', '更新')
  await waitMessage(b.driver, '更新成功', 20000)
  await listedSessions(b, ['sync-cloud', 'sync-dav', 'sync-db', 'sync-web'])
})

/** Clicks the switch of the settings row titled `row`. */
async function rowSwitch(driver, row) {
  const control = await waitFor(
    async () => {
      const found = await driver.findElements(By.xpath(`//div[contains(@class,'setting-row')][div[@class='text']/div[normalize-space(.)='${row}']]//div[contains(@class,'n-switch')]`))
      for (const f of found) if (await f.isDisplayed().catch(() => false)) return f
      return null
    },
    { what: `the switch of "${row}"` },
  )
  await settled(driver)
  await control.click()
}

test('switching automatic sync on runs one at once into the chosen folder', async () => {
  const { driver } = a
  await openDataSettings(a)
  await chooseType(a, '本地同步')
  // No folder chosen yet: the run names what is missing.
  await rowSwitch(driver, '自动同步')
  await waitMessage(driver, '自动同步启动失败: 请设置本地同步路径', 20000)
  const folder = path.join(a.desktop.root, 'auto')
  mkdirSync(folder)
  await answerNextDialog(driver, folder)
  await rowButton(driver, '本地同步目录', '选择文件夹')
  await waitFor(() => sql(a, 'SELECT local_sync_path FROM base_setup') === folder, { what: 'the folder stored' })
  await rowSwitch(driver, '自动同步')
  await waitFor(() => sql(a, "SELECT json_extract(sync_settings, '$.autoSyncEnabled') FROM config") === '0', { what: 'automatic sync off' })
  await rowSwitch(driver, '自动同步')
  await waitMessage(driver, '自动同步已启动', 20000)
  const files = readdirSync(folder)
  assert.equal(files.length, 1)
  assert.match(files[0], /^Norvik-windows-.*\.json$/)
})

test("a session B deletes leaves A's open list at A's next automatic run", async () => {
  // A syncs with the account automatically from now on.
  await openDataSettings(a)
  await chooseType(a, '云端同步')
  await rowSwitch(a.driver, '自动同步')
  await waitMessage(a.driver, '自动同步已启动', 20000)
  await listedSessions(a, ['sync-cloud', 'sync-dav', 'sync-db', 'sync-web'])

  const id = sql(b, "SELECT id FROM session WHERE session_name = 'sync-web'")
  await invoke(b.driver, 'session_delete', { id })
  await openDataSettings(b)
  await rowButton(b.driver, '云端同步', '推送')
  await waitMessage(b.driver, '推送成功', 20000)

  // The call the window's timer makes; A's list stays open and reloads on "update-data".
  await invoke(a.driver, 'server_autoSyncOnStartup', { token, forceExport: false })
  await waitFor(async () => !(await sessionRowNames(a.driver)).includes('sync-web'), { timeout: 20000, what: 'sync-web to leave A\'s list' })
  assert.deepEqual((await sessionRowNames(a.driver)).sort(), ['sync-cloud', 'sync-dav', 'sync-db'])
})

test('closing with automatic sync on saves once more, then closes', async () => {
  const run = a.desktop.runsRecorded().at(-1)
  const [, , close] = await a.driver.findElements(By.css('.window-button .control'))
  await pressClosing(close)
  await waitFor(() => a.driver.executeScript(`return !!document.querySelector('.close-card')?.innerText.includes('数据保存成功')`), {
    timeout: 30000,
    what: 'the saved data',
  })
  await waitFor(() => a.desktop.runsRecorded().find((r) => r.id === run.id).code !== null, { timeout: 20000, what: 'the exit' })
  assert.equal(a.desktop.runsRecorded().find((r) => r.id === run.id).code, 0)
})

test('a failing automatic run turns the title bar spinner into a warning that a click clears', async () => {
  const { driver } = b
  await cloud.script('/user/update', {
    status: 500,
    headers: [['Content-Type', 'application/json']],
    body: JSON.stringify({ code: 1, message: '云端维护中', devMessage: null, data: null }),
    delay_ms: 3000,
  })
  await openDataSettings(b)
  await rowSwitch(driver, '自动同步')
  const indicator = () => driver.findElements(By.css('.window-button .status'))
  await waitFor(async () => (await indicator()).length === 1, { timeout: 20000, what: 'the spinner' })
  await waitMessage(driver, '自动同步启动失败: 云端维护中', 20000)
  const [status] = await indicator()
  await driver.actions().move({ origin: status }).perform()
  await waitFor(
    () => driver.executeScript(`return [...document.querySelectorAll('.n-popover')].some((p) => p.textContent.trim() === '同步失败: 云端维护中')`),
    { what: 'the warning' },
  )
  await status.click()
  await waitFor(async () => (await indicator()).length === 0, { timeout: 10000, what: 'the warning to go' })
})

test('closing after a failed save shows why, then closes all the same', async () => {
  const { driver, desktop } = b
  await cloud.script('/user/update', {
    status: 500,
    headers: [['Content-Type', 'application/json']],
    body: JSON.stringify({ code: 1, message: '云端维护中', devMessage: null, data: null }),
  })
  const run = desktop.runsRecorded().at(-1)
  const [, , close] = await driver.findElements(By.css('.window-button .control'))
  await pressClosing(close)
  await waitFor(
    () =>
      driver.executeScript(`const t = document.querySelector('.close-card')?.innerText ?? ''; return t.includes('数据保存失败') && t.includes('云端维护中')`),
    { timeout: 30000, what: 'the failed save' },
  )
  await waitFor(() => desktop.runsRecorded().find((r) => r.id === run.id).code !== null, { timeout: 20000, what: 'the exit' })
  assert.equal(desktop.runsRecorded().find((r) => r.id === run.id).code, 0)
})
