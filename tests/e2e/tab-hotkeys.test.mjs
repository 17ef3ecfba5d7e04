// The tab bar's two actions that have no chord by default, given one in the stored hotkey map:
// "toggle-last-tab" shows the last tab, "restart-tab" closes the active terminal and opens it again
// 5 s later, connected anew. Real chords through WebDriver on one app run with a local shell.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { invoke, waitForApp } from './lib/harness.mjs'
import {
  Key,
  chord,
  currentChannelId,
  openLocalShell,
  readyForChord,
  settingsSection,
  settled,
  showSessionList,
  startSignedInApp,
  stopSignedInApp,
  tabPaths,
  visible,
  waitFor,
  waitForShell,
} from './lib/session-helpers.mjs'

let run
let driver

before(async () => {
  run = await startSignedInApp()
  driver = run.driver
  for (const [id, chords] of [
    ['toggle-last-tab', ['Ctrl-Shift-Y']],
    ['restart-tab', ['Ctrl-Shift-J']],
  ]) {
    assert.equal((await invoke(driver, 'upd_hotkey', { id, hotkeys: chords })).ok, true, id)
  }
  // the page's hotkey service reads the stored map when the page loads
  await driver.navigate().refresh()
  await waitForApp(driver)
})
after(() => stopSignedInApp(run ?? {}))

const pathname = () => driver.executeScript('return location.pathname')
const ready = () => waitFor(() => driver.executeScript('return window.__norvikTerminals.readyForChord()'), { what: 'the hotkeys to be ready' })

test('toggle-last-tab from the stored map shows the last tab', async () => {
  await settingsSection(driver, '应用')
  await showSessionList(driver)
  await waitFor(async () => (await pathname()) === '/norvik/session', { what: 'the session list' })
  const tabs = await tabPaths(driver)
  assert.equal(tabs.at(-1), '/setting', `the settings are the last tab of ${JSON.stringify(tabs)}`)
  // no field of the page may hold the keys: hotkeys are not taken from text being typed
  await driver.executeScript('document.activeElement?.blur()')
  await ready()
  await chord(driver, [Key.CONTROL, Key.SHIFT], 'y')
  await waitFor(async () => (await pathname()) === '/setting', { what: 'the settings shown by the hotkey' })
  assert.deepEqual(await tabPaths(driver), tabs, 'no tab came or went')
})

test('restart-tab from the stored map closes the terminal and opens it again 5 s later', async () => {
  const id = await openLocalShell(driver)
  await readyForChord(driver, id)
  const hasTab = async () => (await tabPaths(driver)).some((p) => p.toLowerCase().includes(id))
  const pressedAt = Date.now()
  await chord(driver, [Key.CONTROL, Key.SHIFT], 'j')
  await waitFor(async () => !(await hasTab()), { what: 'the terminal tab closed' })
  await waitFor(hasTab, { timeout: 20000, what: 'the terminal tab back' })
  // the tab closes after the press and its route opens 5000 ms after that
  assert.ok(Date.now() - pressedAt >= 5000, `back ${Date.now() - pressedAt} ms after the press`)
  await waitFor(async () => (await currentChannelId(driver)) === id, { what: 'the reopened terminal active' })
  // a new connection behind the same tab: the shell answers again
  await waitForShell(driver, id, 'again')
})

test('Alt tapped twice opens the shortcut plane with the open tabs, the first time and again', async () => {
  await showSessionList(driver)
  const tags = () => driver.executeScript(`return [...document.querySelectorAll('.n-modal .plane-tag')].map((t) => t.textContent.trim())`)
  for (const time of ['first', 'second']) {
    // hotkeys are not taken from text being typed: no field may hold the focus when Alt is tapped
    await driver.executeScript('document.activeElement?.blur()')
    await ready()
    await driver.actions().keyDown(Key.ALT).keyUp(Key.ALT).keyDown(Key.ALT).keyUp(Key.ALT).perform()
    // the plane's tabs come in as their own code the first time: the list shows once they have
    const shown = await waitFor(async () => ((await tags()).length > 0 ? tags() : null), { what: `the plane the ${time} time` })
    assert.equal(shown.length, (await tabPaths(driver)).length, `one tag per open tab: ${JSON.stringify(shown)}`)
    const panes = await driver.executeScript(`return [...document.querySelectorAll('.n-modal .n-tabs-tab')].map((t) => t.textContent.trim())`)
    assert.deepEqual(panes, ['Tabs', '会话', '全局变量', '快捷命令', '小N', '设置'])
    await settled(driver, `the plane open the ${time} time`)
    await driver.actions().keyDown(Key.ESCAPE).keyUp(Key.ESCAPE).perform()
    await waitFor(async () => (await visible(driver, '.n-modal')).length === 0, { what: `the plane closed the ${time} time` })
  }
})
