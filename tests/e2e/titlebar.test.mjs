// The title bar's window controls in the real window: minimise, maximise and restore, close.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import { Desktop, By, invoke, sealed, TEMP_USER_TOKEN, waitForApp, waitFor, clientWindows, pressClosing } from './lib/harness.mjs'
import { assertLegible } from './lib/legibility.mjs'
import { settled } from './lib/session-helpers.mjs'
import { encodePng } from './lib/png.mjs'
import { windowPicture } from './lib/x-picture.mjs'

let desktop
let driver
before(async () => {
  desktop = await Desktop.start({ wm: true })
  driver = await desktop.launch()
  await waitForApp(driver)
  await driver.executeScript(`localStorage.setItem('token', arguments[0])`, sealed(TEMP_USER_TOKEN, 3600))
  await driver.get('norvik://localhost/')
  await waitForApp(driver)
  await waitFor(async () => (await controls()).length === 3, { what: 'the window controls' })
})
after(async () => {
  await desktop?.stop()
})

// Minimise, maximise/restore, close, in the bar's order.
const controls = () => driver.findElements(By.css('.window-button .control'))
const mainWindow = () => clientWindows(desktop).find((w) => w.pid === desktop.runsRecorded().at(-1).pid)
const state = () => mainWindow()?.props ?? ''

// The tooltips on screen, as the user sees them while the pointer rests on a control.
const shownTooltips = () =>
  driver.executeScript(
    `return [...document.querySelectorAll('.n-tooltip')].filter((e) => getComputedStyle(e).opacity === '1').map((e) => e.innerText.trim())`,
  )
async function tooltipOf(control, expected) {
  await driver.actions().move({ origin: control }).perform()
  await waitFor(async () => JSON.stringify(await shownTooltips()) === JSON.stringify([expected]), {
    what: `the tooltip ${expected}`,
  })
}

test('the controls are 50 px wide blocks with 18 px icons, the close icon clear of the window edge', async () => {
  const boxes = await driver.executeScript(
    `return [...document.querySelectorAll('.window-button .control')].map((c) => {
       const box = c.getBoundingClientRect(), icon = c.querySelector('svg').getBoundingClientRect()
       return { width: box.width, right: box.right, icon: [icon.width, icon.height], iconRight: icon.right }
     })`,
  )
  const edge = await driver.executeScript('return document.documentElement.clientWidth')
  assert.equal(boxes.length, 3)
  for (const box of boxes) {
    assert.equal(Math.round(box.width), 50, JSON.stringify(boxes))
    assert.deepEqual(box.icon.map(Math.round), [18, 18], JSON.stringify(boxes))
  }
  // the close icon sits in the middle of its block, well clear of the window's edge
  assert.ok(edge - boxes[2].iconRight >= 10, `the close icon ends ${edge - boxes[2].iconRight} px from the edge`)
  await assertLegible(driver, 'title bar')
})

test('maximise toggles the window and its tooltip between 最大化 and 还原', async () => {
  await tooltipOf((await controls())[1], '最大化')
  await (await controls())[1].click()
  await waitFor(() => /_NET_WM_STATE_MAXIMIZED_VERT/.test(state()), { what: 'the maximised state' })
  assert.deepEqual(await invoke(driver, 'plugin:window|is_maximized'), { ok: true, value: true })
  await tooltipOf((await controls())[1], '还原')

  await (await controls())[1].click()
  await waitFor(() => !/_NET_WM_STATE_MAXIMIZED_VERT/.test(state()), { what: 'the restored state' })
  await tooltipOf((await controls())[1], '最大化')
})

test('minimise hides the window until it is focused again', async () => {
  // The driver finishes a click only after the next frame, and a minimised window draws none until
  // it is back: the click is awaited once the window has been focused again (the driver takes the
  // other commands meanwhile).
  const pressed = (await controls())[0].click()
  await waitFor(() => /_NET_WM_STATE_HIDDEN/.test(state()), { what: 'the minimised state' })
  assert.deepEqual(await invoke(driver, 'plugin:window|is_minimized'), { ok: true, value: true })
  assert.deepEqual(await invoke(driver, 'plugin:window|set_focus'), { ok: true, value: null })
  await waitFor(() => !/_NET_WM_STATE_HIDDEN/.test(state()), { what: 'the window to come back' })
  await pressed
})

// Xvfb runs no compositor, so the window shows nothing of what lies behind it: its corners are
// drawn square, and the pixels nearest each corner (outside any 12 px rounding) have the window's
// own background instead of the view's light one, in both themes (pictures from the X server under
// /tmp for looking at).
test('without a compositor the window draws square corners in both themes', async () => {
  assert.equal(await driver.executeScript(`return document.documentElement.hasAttribute('data-opaque-window')`), true)
  const layout = await driver.findElement(By.css('.admin-layout'))
  const radii = await driver.executeScript(
    `const s = getComputedStyle(arguments[0]); return [s.borderTopLeftRadius, s.borderTopRightRadius, s.borderBottomRightRadius, s.borderBottomLeftRadius]`,
    layout,
  )
  assert.deepEqual(radii, ['0px', '0px', '0px', '0px'])
  const theme = (darkMode) => invoke(driver, 'plugin:event|emit', { event: 'app-theme-dark-mode', payload: { darkMode } })
  for (const dark of [true, false]) {
    const name = dark ? 'dark' : 'light'
    assert.equal((await theme(dark)).ok, true)
    await waitFor(async () => (await driver.executeScript(`return document.documentElement.classList.contains('dark')`)) === dark, {
      what: `the ${name} theme`,
    })
    await settled(driver)
    const background = (await driver.executeScript(`return getComputedStyle(arguments[0]).backgroundColor`, layout)).match(/\d+/g).slice(0, 3).map(Number)
    const picture = windowPicture(desktop)
    writeFileSync(`/tmp/norvik-e2e-window-corners-${name}.png`, encodePng(picture))
    const { width, height, data } = picture
    const at = (x, y) => [...data.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)]
    for (const [x, y, dx, dy] of [[0, 0, 1, 1], [width - 1, 0, -1, 1], [0, height - 1, 1, -1], [width - 1, height - 1, -1, -1]]) {
      for (let i = 0; i < 3; i++)
        for (let j = 0; j < 3; j++)
          assert.deepEqual(at(x + i * dx, y + j * dy), background, `the pixel ${i},${j} in from the corner at ${x},${y} (${name})`)
    }
  }
  await theme(true)
})

test('close ends the application the normal way', async () => {
  const run = desktop.runsRecorded().at(-1)
  await pressClosing((await controls())[2])
  await waitFor(() => desktop.runsRecorded().find((r) => r.id === run.id).code !== null, { timeout: 15000, what: 'the exit' })
  const ended = desktop.runsRecorded().find((r) => r.id === run.id)
  assert.equal(ended.code, 0)
  assert.ok(ended.stdout.endsWith('程序退出\n'), ended.stdout.slice(-200))
})
