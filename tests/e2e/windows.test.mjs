// Editor windows: what they may call, the events they share with the main window, and how windows
// close together.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { Desktop, invoke, SHELL_POST, waitForApp, waitFor, clientWindows, sleep } from './lib/harness.mjs'

let desktop
let driver
let mainHandle
before(async () => {
  desktop = await Desktop.start({ wm: true })
  driver = await desktop.launch()
  await waitForApp(driver)
  mainHandle = await driver.getWindowHandle()
})
after(async () => {
  await desktop?.stop()
})

async function openEditor(label) {
  const before = await driver.getAllWindowHandles()
  const made = await invoke(driver, 'plugin:window|create', {
    options: { label, url: '/norvik/editor?channelId=e2e', title: label, width: 900, height: 600, decorations: false },
  })
  assert.deepEqual(made, { ok: true, value: null })
  const handle = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)), {
    what: `the window ${label}`,
  })
  return handle
}

test('an editor window may use its built-ins but not the updater', async () => {
  const editor = await openEditor('编辑器e2e')
  await driver.switchTo().window(editor)
  await waitForApp(driver)
  const init = await invoke(driver, 'plugin:app|init')
  assert.equal(init.value.label, '编辑器e2e')
  assert.deepEqual(await invoke(driver, 'plugin:updater|check'), {
    ok: false,
    error: '`plugin:updater|check` is not allowed in window `编辑器e2e`',
  })
  assert.deepEqual(await invoke(driver, 'plugin:window|set_focus'), { ok: true, value: null })
  assert.deepEqual(await invoke(driver, 'system_get_platform'), { ok: true, value: 'linux' })
  // The same label twice is refused, and nothing new appears.
  const again = await invoke(driver, 'plugin:window|create', { options: { label: '编辑器e2e', url: '/norvik/editor' } })
  assert.deepEqual(again, { ok: false, error: 'a window labelled `编辑器e2e` already exists' })
  const labels = await invoke(driver, 'plugin:window|get_all_windows')
  assert.deepEqual(labels.value, ['Norvik', '编辑器e2e'])
  await driver.switchTo().window(mainHandle)
})

test('an event emitted in the main window reaches the editor window', async () => {
  const handles = await driver.getAllWindowHandles()
  const editor = handles.find((h) => h !== mainHandle)
  await driver.switchTo().window(editor)
  const dark = await driver.executeScript(`return document.documentElement.classList.contains('dark')`)
  await driver.switchTo().window(mainHandle)
  assert.deepEqual(await invoke(driver, 'plugin:event|emit', { event: 'app-theme-dark-mode', payload: { darkMode: !dark } }), {
    ok: true,
    value: null,
  })
  await driver.switchTo().window(editor)
  await waitFor(
    async () => (await driver.executeScript(`return document.documentElement.classList.contains('dark')`)) === !dark,
    { what: 'the editor window to switch its theme' },
  )
  await driver.switchTo().window(mainHandle)
})

test('closing an editor window leaves the main window alone', async () => {
  const editor = await openEditor('编辑器alone')
  await driver.switchTo().window(editor)
  await waitForApp(driver)
  await driver.executeScript(`${SHELL_POST}; setTimeout(() => shellPost({cmd: 'plugin:window|close', args: '{}'}), 20)`)
  await driver.switchTo().window(mainHandle)
  await waitFor(async () => !(await invoke(driver, 'plugin:window|get_all_windows')).value.includes('编辑器alone'), {
    what: 'the editor window to close',
  })
  const run = desktop.runsRecorded().at(-1)
  assert.equal(run.code, null)
  assert.ok(!run.stdout.includes('程序退出'))
})

test('closing the main window closes the editor windows and ends the application', async () => {
  const labels = (await invoke(driver, 'plugin:window|get_all_windows')).value
  assert.ok(labels.includes('编辑器e2e'), JSON.stringify(labels))
  const run = desktop.runsRecorded().at(-1)
  await driver.executeScript(`${SHELL_POST}; setTimeout(() => shellPost({cmd: 'plugin:window|close', args: '{}'}), 20)`)
  await waitFor(() => desktop.runsRecorded().find((r) => r.id === run.id).code !== null, { timeout: 15000, what: 'the exit' })
  const ended = desktop.runsRecorded().find((r) => r.id === run.id)
  assert.equal(ended.code, 0)
  assert.ok(ended.stdout.endsWith('程序退出\n'), ended.stdout.slice(-100))
  assert.equal(clientWindows(desktop).filter((w) => w.pid === run.pid).length, 0)
})
