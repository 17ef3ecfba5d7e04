// A view never leaves our origin; a link the user follows goes to the system's handler, here a
// recording stand-in for the browser so no real one starts.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { Desktop, By, post, waitForApp, waitFor, sleep } from './lib/harness.mjs'

let desktop
let driver
let openedLines
before(async () => {
  desktop = await Desktop.start({ wm: true })
  openedLines = desktop.recordOpenedAddresses()
  driver = await desktop.launch()
  await waitForApp(driver)
})
after(async () => {
  await desktop?.stop()
})

test('a script navigating away stays on our origin and opens nothing', async () => {
  await driver.executeScript(`location.href = 'http://127.0.0.1:48123/away'`)
  await sleep(1000)
  assert.match(await driver.getCurrentUrl(), /^norvik:\/\/localhost\//)
  assert.equal(await driver.executeScript('return location.origin'), 'norvik://localhost')
  assert.deepEqual(openedLines(), [])
  await driver.executeScript(`window.open('https://example.invalid/popup')`)
  await sleep(500)
  assert.equal((await driver.getAllWindowHandles()).length, 1)
  assert.deepEqual(openedLines(), [])
})

test('a link the user clicks opens in the system browser', async () => {
  await driver.executeScript(`
    const a = document.createElement('a')
    a.id = 'e2e-link'
    a.href = 'http://127.0.0.1:48123/clicked?x=1'
    a.textContent = 'external link'
    a.style = 'position:fixed;left:200px;top:200px;z-index:99999;font-size:40px;background:#fff'
    document.body.appendChild(a)`)
  await driver.findElement(By.id('e2e-link')).click()
  await waitFor(() => openedLines().length > 0, { what: 'the handler to be started' })
  assert.deepEqual(openedLines(), ['http://127.0.0.1:48123/clicked?x=1'])
  assert.match(await driver.getCurrentUrl(), /^norvik:\/\/localhost\//)
})

test('the opener refuses what is not a web address, mail or a local path', async () => {
  const { reply } = await post(driver, { cmd: 'plugin:shell|open', args: JSON.stringify({ path: 'smb://server/share' }) })
  assert.deepEqual(reply, { ok: false, error: 'refused to open `smb:` addresses' })
  const { reply: mail } = await post(driver, {
    cmd: 'plugin:shell|open',
    args: JSON.stringify({ path: 'mailto:someone@example.invalid' }),
  })
  assert.deepEqual(mail, { ok: true, value: null })
  await waitFor(() => openedLines().includes('mailto:someone@example.invalid'), { what: 'the mail handler' })
})
