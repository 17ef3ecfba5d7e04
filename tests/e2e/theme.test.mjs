// Following the system theme: WebKitGTK reports a dark colour scheme when GTK's theme is a dark
// variant, and the page follows it when the user chose "follow the system".
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { Desktop, sealed, waitForApp, waitFor } from './lib/harness.mjs'

let desktop
let driver
before(async () => {
  desktop = await Desktop.start({ wm: true, env: { GTK_THEME: 'Adwaita:dark' } })
  driver = await desktop.launch()
  await waitForApp(driver)
})
after(async () => {
  await desktop?.stop()
})

test('the page sees the dark system theme and follows it', async () => {
  assert.equal(await driver.executeScript(`return matchMedia('(prefers-color-scheme: dark)').matches`), true)
  await driver.executeScript(
    `localStorage.setItem('themeSettings', arguments[0])`,
    sealed({ darkMode: false, followSystemTheme: true }),
  )
  await driver.navigate().refresh()
  await waitForApp(driver)
  await waitFor(() => driver.executeScript(`return document.documentElement.classList.contains('dark')`), {
    what: 'the dark class from the system theme',
  })
})
