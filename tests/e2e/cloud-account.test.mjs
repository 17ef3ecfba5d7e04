// The cloud account road of a new user, against the cloud fixture: a first start with an empty data
// folder signs in by QR code, the settings show and change the account, signing out empties the
// local data and returns to the sign-in page, and the e-mail code signs in again.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readdirSync } from 'node:fs'
import path from 'node:path'
import { createRequire } from 'node:module'
import { Desktop, sourceDir, waitFor } from './lib/harness.mjs'
import { assertLegible } from './lib/legibility.mjs'
import { shownWithText } from './lib/by-text.mjs'
import { clickButton, fill, recordedHeader, settingsSection, startCloud, visible, waitMessage } from './lib/session-helpers.mjs'

const { Key } = createRequire(path.join(sourceDir, 'tests/e2e/package.json'))('selenium-webdriver')

let desktop
let driver
let cloud

before(async () => {
  desktop = await Desktop.start({ wm: true })
  cloud = startCloud(path.join(desktop.root, 'cloud'))
  Object.assign(desktop.env, cloud.env)
  assert.deepEqual(readdirSync(desktop.env.XDG_DATA_HOME), [], 'the data folder is empty before the first start')
  driver = await desktop.launch()
})
// The stand-in goes first: its pid file lies in the desktop's folder, which the desktop's stop removes.
after(async () => {
  try {
    cloud?.stop()
  } finally {
    await desktop?.stop()
  }
})

const pathname = () => driver.executeScript('return location.pathname')
const token = () => driver.executeScript(`return localStorage.getItem('token')`)
const query = (target) => new URLSearchParams(target.split('?')[1] ?? '')
// the data folder also holds the web view's own site data beside the application's folder
const localDb = () => path.join(desktop.env.XDG_DATA_HOME, 'norvik', 'local.db')

const text = (css, expected, timeout = 20000) => shownWithText(driver, css, expected, { timeout })

async function greeting() {
  return waitFor(
    () =>
      driver.executeScript(
        `const n = document.querySelector('.n-notification');
         return n ? n.querySelector('.n-notification-main__content')?.textContent.trim() : null`,
      ),
    { timeout: 20000, what: 'the greeting' },
  )
}

async function appReady() {
  await waitFor(async () => (await driver.getCurrentUrl()).startsWith('norvik://localhost'), { timeout: 20000, what: 'the app page' })
  await waitFor(() => driver.executeScript(`return document.getElementById('appLoading') === null`), { timeout: 20000, what: 'the root' })
}

test('a first start signs in by QR code', async () => {
  await appReady()
  await waitFor(async () => (await pathname()) === '/login', { timeout: 20000, what: 'the sign-in route' })
  const tickets = (await cloud.requests()).filter((r) => r.target === '/api/WeChat/ticket')
  assert.equal(tickets.length, 1)
  // the image is the service's (here the fixture's loopback stand-in) and is loaded under the page's policy
  const expected = `${cloud.qrHost}/cgi-bin/showqrcode?ticket=gQH47joAAAAAAAAAASxodHRwOi8v-1`
  const loaded = await waitFor(
    () => driver.executeScript(`const i = document.querySelector('.qr-image img'); return i && i.complete && i.naturalWidth > 0 ? i.src : null`),
    { what: 'the QR image to load' },
  )
  assert.equal(loaded, expected)
  assert.deepEqual(await cloud.qrImages(), ['/cgi-bin/showqrcode?ticket=gQH47joAAAAAAAAAASxodHRwOi8v-1'])
  // the fixture's scene answers at its third poll
  await waitMessage(driver, '登录跳转中！', 20000)
  assert.equal(await greeting(), '欢迎回来，微信用户!')
  await waitFor(async () => (await pathname()) === '/norvik/session', { timeout: 20000, what: 'the session list' })
  const polls = (await cloud.requests()).filter((r) => r.target.startsWith('/user/wechatLogin'))
  assert.equal(polls.length, 3)
  assert.ok(polls.every((p) => query(p.target).get('scene') === 'scene-1' && p.method === 'POST'))
  // the token is kept sealed by the page, never in the clear
  assert.notEqual(await token(), null)
  assert.ok(!(await token()).includes('wx-token-scene-1'))
})

test('the settings show the account, rename it and bind an address', async () => {
  await waitFor(() => driver.executeScript(`return document.querySelector('.n-notification') === null`), { timeout: 20000, what: 'the greeting to go' })
  await settingsSection(driver, '应用')
  const name = await text('[data-test="user-name"]', '微信用户')
  await text('[data-test="user-role"]', '用户')
  await text('.setting-row .text > div', '邮箱(未绑定)')
  await assertLegible(driver, 'settings, 应用, signed in')

  await name.click()
  const input = await waitFor(async () => (await visible(driver, 'input[placeholder="输入新名称"]')).at(0), { what: 'the name input' })
  // the input starts with the current name; the new one replaces it
  assert.equal(await input.getAttribute('value'), '微信用户')
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  await input.sendKeys(' 张 三 ', Key.ENTER)
  await text('[data-test="user-name"]', '张 三')
  const rename = (await cloud.requests()).find((r) => r.target.startsWith('/user/changeNickname'))
  assert.ok(rename, 'the rename reached the cloud')
  assert.equal(query(rename.target).get('nickname'), '张 三')
  assert.equal(recordedHeader(rename, 'Authentication'), 'wx-token-scene-1')
  assert.equal(recordedHeader(rename, 'Authorization'), undefined)

  await clickButton(driver, '绑定')
  await fill(driver, '邮箱', 'bound@example.cn')
  await clickButton(driver, '获取验证码')
  await waitFor(async () => (await cloud.requests()).some((r) => r.target.startsWith('/user/sendLoginCode')), { what: 'the code request' })
  await fill(driver, '验证码', '123456')
  await clickButton(driver, '确定')
  await text('.setting-row .text > div', '邮箱(bound@example.cn)')
  const all = await cloud.requests()
  const code = all.find((r) => r.target.startsWith('/user/sendLoginCode'))
  assert.equal(query(code.target).get('type'), '3')
  const bind = all.find((r) => r.target === '/user/bindEmail')
  assert.deepEqual(JSON.parse(bind.body), { email: 'bound@example.cn', code: '123456' })
})

test('signing out empties the local data and returns to the sign-in page', async () => {
  // nobody scans the next visit's QR code, so the page waits for the e-mail sign-in
  await cloud.scanning(false)
  await clickButton(driver, '退出')
  await clickButton(driver, '确认退出')
  await waitFor(async () => (await pathname()) === '/login/pwd-login', { timeout: 20000, what: 'the sign-in route' })
  assert.equal(await token(), null)
  const db = localDb()
  const sql = (q) => execFileSync('sqlite3', [db, q], { encoding: 'utf8' }).trim()
  assert.equal(sql('SELECT COUNT(*) FROM session'), '0')
  assert.equal(sql('SELECT COUNT(*) FROM "group"'), '0')
  assert.equal(sql('SELECT env_id FROM config'), '1')
})

test('the e-mail code signs in again', async () => {
  await clickButton(driver, '邮箱登录')
  await fill(driver, '邮箱', 'mail@example.cn')
  await clickButton(driver, '发送验证码')
  await waitMessage(driver, '发送成功，请去邮箱查收！')
  await fill(driver, '验证码', '000000')
  await waitMessage(driver, '验证码错误')
  assert.equal(await pathname(), '/login/pwd-login')
  await fill(driver, '验证码', '123456')
  assert.equal(await greeting(), '欢迎回来，邮箱用户!')
  await waitFor(async () => (await pathname()) === '/norvik/session', { timeout: 20000, what: 'the session list' })
  const codes = (await cloud.requests()).filter((r) => r.target.startsWith('/user/sendLoginCode'))
  assert.equal(query(codes.at(-1).target).get('type'), '0')
  assert.equal(query(codes.at(-1).target).get('email'), 'mail@example.cn')
})
