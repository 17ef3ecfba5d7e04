// Start-up against the cloud fixture: the way in without an account, the notice of a new release
// (once per version, with its link to the website), and a cloud that never answers, which still
// lets the window appear once start-up's two requests have reached their limits.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { clientWindows, Desktop, waitForApp } from './lib/harness.mjs'
import { clickButton, settingsSection, settled, startCloud, visible, waitFor } from './lib/session-helpers.mjs'
import { shownWithText } from './lib/by-text.mjs'

// the website's update log, as the UI build names it by default
const UPDATE_LOG_URL = process.env.VITE_NORVIK_UPDATE_LOG_URL || 'https://norvik.invalid/changelog'

let desktop
let driver
let cloud
let opened

before(async () => {
  desktop = await Desktop.start({ wm: true })
  cloud = startCloud(path.join(desktop.root, 'cloud'))
  Object.assign(desktop.env, cloud.env)
  opened = desktop.recordOpenedAddresses()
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
const lastRun = () => desktop.runsRecorded().at(-1)
const windowShown = (run, timeout = 20000) =>
  waitFor(() => clientWindows(desktop).some((w) => w.pid === run.pid), { timeout, what: 'the main window' })

/** Ends this run of the app and starts the next over the same data folder. */
async function restart() {
  const run = lastRun()
  await driver.quit()
  desktop.sessions = desktop.sessions.filter((d) => d !== driver)
  await waitFor(() => desktop.runsRecorded().find((r) => r.id === run.id).code !== null, { timeout: 20000, what: 'the run to end' })
  driver = await desktop.launch()
}

const text = (css, expected) => shownWithText(driver, css, expected, { timeout: 20000 })

const notice = async () => {
  for (const e of await visible(driver, '.n-modal')) {
    const t = await e.getText()
    if (t.includes('发现新版本')) return t
  }
  return null
}

test('"不想登！" enters without an account and asks the cloud nothing', async () => {
  await waitForApp(driver)
  await waitFor(async () => (await pathname()) === '/login', { timeout: 20000, what: 'the sign-in route' })
  await waitFor(async () => (await cloud.requests()).some((r) => r.target === '/api/WeChat/ticket'), { what: 'the ticket request' })
  await settled(driver)
  await clickButton(driver, '不想登！')
  await waitFor(async () => (await pathname()) === '/norvik/session', { timeout: 20000, what: 'the session list' })
  const once = (await cloud.requests()).length

  await settingsSection(driver, '应用')
  await text('[data-test="user-name"]', '临时用户')
  await text('[data-test="user-role"]', '临时用户')
  assert.equal((await visible(driver, '.setting-row .text > div')).length > 0, true)
  for (const row of await visible(driver, '.setting-row .text > div')) assert.ok(!(await row.getText()).startsWith('邮箱('))
  // the name is no field to edit for a temporary user
  await (await text('[data-test="user-name"]', '临时用户')).click()
  assert.deepEqual(await visible(driver, 'input[placeholder="输入新名称"]'), [])
  // several poll intervals later: the QR poll ended, and a temporary user has no account to ask about
  await new Promise((r) => setTimeout(r, 2500))
  assert.deepEqual((await cloud.requests()).slice(once), [])
})

test('a new release is announced once per version, with the way to the website', async () => {
  const release = (version, notes) => ({ version, notes, pubDate: '2026-12-01T08:00:00Z' })
  await cloud.versions([release('2.1.0', '修复了若干问题'), release('2.0.2', '首个版本')])
  await restart()
  await waitForApp(driver)
  const shown = await waitFor(notice, { timeout: 30000, what: 'the update notice' })
  assert.match(shown, /发现新版本 v2\.1\.0/)
  assert.match(shown, /修复了若干问题/)
  const asked = (await cloud.requests()).filter((r) => r.target.startsWith('/api/app/versions'))
  assert.ok(asked.length > 0 && new URLSearchParams(asked.at(-1).target.split('?')[1]).get('clientVersion'))

  await settled(driver)
  await clickButton(driver, '前往官网下载')
  await waitFor(() => opened().length > 0, { what: 'the system browser to get the address' })
  assert.deepEqual(opened(), [UPDATE_LOG_URL])
  // the website opens beside the notice, which stays until it is put off
  await clickButton(driver, '稍后提醒')
  await waitFor(async () => (await notice()) === null, { what: 'the notice to close' })

  // postponed: the next start shows nothing for 2.1.0 (the window is shown only after the check)
  await restart()
  await windowShown(lastRun())
  await waitForApp(driver)
  await settled(driver)
  assert.equal(await notice(), null)

  // a later release is announced again
  await cloud.versions([release('2.2.0', '新功能'), release('2.1.0', '修复了若干问题')])
  await restart()
  await waitForApp(driver)
  assert.match(await waitFor(notice, { timeout: 30000, what: 'the notice of 2.2.0' }), /发现新版本 v2\.2\.0/)
  await settled(driver)
  await clickButton(driver, '稍后提醒')
  await waitFor(async () => (await notice()) === null, { what: 'the notice to close' })
})

test('a cloud that never answers still lets the window appear, and the log says why', async () => {
  await cloud.stallAll()
  await restart()
  const run = lastRun()
  // the catalogue and the version list each end at their 10 s limit
  await windowShown(run, 60000)
  await waitForApp(driver)
  const data = desktop.env.XDG_DATA_HOME
  const timedOut = () =>
    readdirSync(data, { recursive: true })
      .filter((f) => /(^|\/)logs\/[^/]+\.log$/.test(f))
      .flatMap((f) => readFileSync(path.join(data, f), 'utf8').split('\n'))
      .filter((l) => /Operation timed out after 1\d{4} milliseconds/.test(l))
  await waitFor(() => timedOut().length >= 2, { timeout: 10000, what: `two time-out lines (log: ${JSON.stringify(timedOut())})` })
})
