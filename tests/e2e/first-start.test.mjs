// The road of a new user: a first start with an empty data folder and no token shows the sign-in
// page, drawn; "不想登！" leads into the session list; an SSH session added through the form opens on
// the real sshd; a restart opens on the session list directly. Nothing here puts a token into the
// page: the way in is the page's own.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { Desktop, By, SHELL_POST, waitForApp, waitFor } from './lib/harness.mjs'
import { colourCount, encodePng } from './lib/png.mjs'
import { viewportBox, windowPicture } from './lib/x-picture.mjs'
import { assertLegible } from './lib/legibility.mjs'
import { shownWithText } from './lib/by-text.mjs'
import { choose, clickButton, createSshSession, modalsGone, openSession, settled, startSshd, visible, waitForShell } from './lib/session-helpers.mjs'

let desktop
let driver
let sshd

before(async () => {
  desktop = await Desktop.start({ wm: true })
  sshd = startSshd(path.join(desktop.root, 'sshd'))
  assert.deepEqual(readdirSync(desktop.env.XDG_DATA_HOME), [], 'the data folder is empty before the first start')
  driver = await desktop.launch()
})
after(async () => {
  try {
    sshd?.stop()
  } finally {
    await desktop?.stop()
  }
})

const pathname = () => driver.executeScript('return location.pathname')

const shown = (css, text) => shownWithText(driver, css, text, { timeout: 20000, what: `"${text}" on the page` })

test('a first start shows the sign-in page, drawn', async () => {
  await waitForApp(driver)
  await waitFor(async () => (await pathname()) === '/login', { what: 'the sign-in route' })
  const heading = await shown('h1', '欢迎使用')
  await shown('button', '不想登！')
  assert.equal(await driver.executeScript(`return localStorage.getItem('token')`), null)

  // the page slides in: the picture is taken once it stands still
  await waitFor(() => driver.executeScript(`return document.querySelector('.fade-slide-enter-active') === null`), { what: 'the page to settle' })
  const image = windowPicture(desktop)
  const file = path.join(desktop.root, 'first-start.png')
  writeFileSync(file, encodePng(image))
  assert.ok(colourCount(image) > 1, `the window is not one flat colour (${file})`)
  const box = await viewportBox(driver, heading)
  assert.ok(box.width > 0 && box.height > 0, `the heading has a size: ${JSON.stringify(box)}`)
  assert.ok(colourCount(image, { region: box }) > 1, `the heading is drawn (${file})`)
  // the UI's own CJK family is in the stack the page draws with (the suite checks it is installed)
  for (const element of [heading, await shown('button', '不想登！')]) {
    assert.match(await driver.executeScript('return getComputedStyle(arguments[0]).fontFamily', element), /WenQuanYi Micro Hei/)
  }
  await assertLegible(driver, 'sign-in')
})

test('"不想登！" leads into the session list with the greeting', async () => {
  const button = await shown('button', '不想登！')
  await button.click()
  await waitFor(async () => (await pathname()) === '/norvik/session', { timeout: 20000, what: 'the session list' })
  const greeting = await waitFor(
    () =>
      driver.executeScript(
        `const n = document.querySelector('.n-notification');
         return n ? [n.querySelector('.n-notification-main__header')?.textContent.trim(), n.querySelector('.n-notification-main__content')?.textContent.trim()] : null`,
      ),
    { what: 'the greeting' },
  )
  assert.deepEqual(greeting, ['登录成功!', '欢迎回来，临时用户!'])
  assert.equal((await driver.findElements(By.xpath(`//h1[normalize-space(.)='欢迎使用']`))).length, 0)
  // the greeting lies over the list's buttons until it goes by itself
  await waitFor(() => driver.executeScript(`return document.querySelector('.n-notification') === null`), { what: 'the greeting to go' })
  await waitFor(() => driver.executeScript(`return !!document.querySelector('.page-session .n-data-table-empty')`), { what: 'the empty list' })
  await assertLegible(driver, 'empty session list')
})

test('every kind of session form reads well in both themes', async () => {
  await clickButton(driver, '新会话')
  await waitFor(async () => (await visible(driver, '.n-modal input[placeholder="输入主机名称"]')).length > 0, { what: 'the session form' })
  for (const tab of ['基本', '高级设置', '登录脚本']) {
    const [header] = await driver.findElements(By.xpath(`//div[contains(@class,'n-modal')]//div[contains(@class,'n-tabs-tab')][normalize-space(.)='${tab}']`))
    await settled(driver)
    await header.click()
    await settled(driver)
    await assertLegible(driver, `SSH session form, ${tab}`)
  }
  for (const kind of ['Shell', 'Docker', 'Telnet', 'Rdp']) {
    await choose(driver, '.n-modal .base-left .n-base-selection', kind, 0)
    await settled(driver)
    await assertLegible(driver, `${kind} session form`)
  }
  const [close] = await visible(driver, '.n-modal .n-dialog__close')
  await close.click()
  await modalsGone(driver)
})

test('an SSH session added through the form opens on the real server', async () => {
  await createSshSession(driver, { name: 'first-ssh', port: sshd.port, user: sshd.user, password: sshd.password })
  await assertLegible(driver, 'session list')
  const channelId = await openSession(driver, 'first-ssh')
  await waitForShell(driver, channelId, 'first')
})

test('a restart opens on the session list directly', async () => {
  const run = desktop.runsRecorded().at(-1)
  await driver.executeScript(
    `${SHELL_POST}; setTimeout(() => shellPost({cmd: 'plugin:process|exit', args: '{}'}), 50)`,
  )
  await waitFor(() => desktop.runsRecorded().find((r) => r.id === run.id).code !== null, { timeout: 15000, what: 'the exit' })
  try {
    await driver.quit()
  } catch {
    // the application ended the session itself
  }
  desktop.sessions = desktop.sessions.filter((d) => d !== driver)
  driver = await desktop.launch()
  await waitForApp(driver)
  await waitFor(async () => (await pathname()) === '/norvik/session', { timeout: 20000, what: 'the session list' })
  assert.equal((await driver.findElements(By.xpath(`//h1[normalize-space(.)='欢迎使用']`))).length, 0)
})
