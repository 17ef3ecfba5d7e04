// The terminal workspace around local shells: two tabs split into one and back, highlighting of
// output (and none in the alternate screen), hotkeys recorded in the editor acting at once, and
// terminal settings that survive a restart. One app run for the file, started again once for the
// settings.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { Desktop, invoke } from './lib/harness.mjs'
import {
  By,
  Key,
  channelIds,
  choose,
  chord,
  currentChannelId,
  messages,
  openSession,
  run,
  sessionRowNames,
  signIn,
  sleep,
  tabPaths,
  visible,
  waitFor,
  waitForLine,
  waitForPrompt,
  waitForShell,
  waitMessage,
} from './lib/session-helpers.mjs'

let desktop
let driver

before(async () => {
  desktop = await Desktop.start({ wm: true })
  driver = await desktop.launch()
  await signIn(driver)
})
after(async () => {
  await desktop?.stop()
})

const goTo = (pathname) =>
  driver.executeScript(`history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'))`, pathname)

let shellName = null

/** Opens the built-in bash row of the session list in a new tab; returns its channel id. */
async function openLocalShell() {
  await goTo('/norvik/session')
  await waitFor(() => driver.executeScript(`return location.pathname === '/norvik/session'`), { what: 'the session list' })
  // The list comes back through its transition: a click before it settles opens no menu.
  const filter = '.page-session .top-row .n-base-selection'
  await waitFor(
    async () => {
      const text = await driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? ''`, filter)
      if (text.includes('SHELL')) return true
      await choose(driver, filter, 'SHELL', 0).catch(() => {})
      return false
    },
    { timeout: 60000, what: 'the SHELL filter' },
  )
  const names = await waitFor(async () => {
    const n = await sessionRowNames(driver)
    return n.length > 0 ? n : null
  }, { what: 'the local shells' })
  shellName ??= names.find((n) => /bash/i.test(n)) ?? names[0]
  const id = await openSession(driver, shellName)
  await waitForShell(driver, id, 'open')
  return id
}

/** The tab element whose full path carries this channel id. */
async function tabOf(channelId) {
  const paths = await tabPaths(driver)
  const fullPath = paths.find((p) => p && p.toLowerCase().includes(channelId))
  assert.ok(fullPath, `a tab for ${channelId} among ${JSON.stringify(paths)}`)
  const tabs = await driver.findElements(By.css('.global-side-tab .tab-item'))
  for (const t of tabs) if ((await t.getAttribute('data-full-path')) === fullPath) return { element: t, fullPath }
  throw new Error(`no tab element for ${fullPath}`)
}

/** Clicks into the terminal shown inside `scope` (an element) so the keys go to it. */
async function focusIn(scope) {
  const screen = await waitFor(async () => {
    for (const s of await scope.findElements(By.css('.xterm-screen'))) if (await s.isDisplayed().catch(() => false)) return s
    return null
  }, { what: 'a terminal in the pane' })
  await screen.click()
  await sleep(150)
}

/** Runs a command in the terminal of `channelId` (focused inside `scope`) and waits for its marker. */
async function answers(scope, channelId, tag) {
  await focusIn(scope)
  const marker = `nv-${tag}-${Math.random().toString(36).slice(2, 8)}`
  await run(driver, `echo ${marker.slice(0, 3)}''${marker.slice(3)}`)
  await waitForLine(driver, channelId, new RegExp(`^${marker}$`), { timeout: 20000 })
}

const visiblePanes = () => visible(driver, '.page-terminal .pane-box')

test('a tab dragged onto the right half of another splits it, and its pane closes alone', async () => {
  const a = await openLocalShell()
  const b = await openLocalShell()
  assert.notEqual(a, b)
  const tabB = await tabOf(b)
  // the drop target is A's page
  await (await tabOf(a)).element.click()
  await waitFor(async () => (await currentChannelId(driver)) === a, { what: "A's page" })
  // The tab list is sortable: a press arms it, its dragstart hands the tab to the drag-data service,
  // and the pane reads that service on dragenter; dispatched events stand in for a pointer drag.
  const drag = async () =>
    driver.executeScript(
      `const [tab, channelId] = arguments
       // A's own drop target, not that of a page still leaving
       const pane = [...document.querySelectorAll('.page-terminal .split-plan')].find((e) =>
         [...e.querySelectorAll('[id^="terminal"]')].some((t) => t.id.toLowerCase() === 'terminal' + channelId))
       if (!pane) return false
       const r = tab.getBoundingClientRect()
       const at = { bubbles: true, cancelable: true, button: 0, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }
       tab.dispatchEvent(new PointerEvent('pointerdown', { ...at, pointerType: 'mouse', isPrimary: true }))
       tab.dispatchEvent(new MouseEvent('mousedown', at))
       const data = new DataTransfer()
       tab.dispatchEvent(new DragEvent('dragstart', { ...at, dataTransfer: data }))
       const p = pane.getBoundingClientRect()
       const drop = { bubbles: true, cancelable: true, dataTransfer: data, clientX: p.left + p.width * 0.85, clientY: p.top + p.height / 2 }
       for (const type of ['dragenter', 'dragover', 'drop']) pane.dispatchEvent(new DragEvent(type, drop))
       tab.dispatchEvent(new DragEvent('dragend', { bubbles: true, cancelable: true, dataTransfer: data }))
       return true`,
      (await tabOf(b)).element,
      a,
    )
  const split = async () => {
    const p = await visiblePanes()
    return p.length === 2 ? p : null
  }
  // A's page counts as the shown one only once it is activated; until then the tab may not move
  // and the drop does nothing, so it is repeated.
  const panes = await waitFor(
    async () => (await split()) || ((await drag()) && (await waitFor(split, { timeout: 3000 }).catch(() => null))),
    { timeout: 30000, interval: 500, what: 'two panes' },
  )
  const [left, right] = await Promise.all(panes.map((p) => p.getRect()))
  assert.ok(right.x >= left.x + left.width - 30, `side by side: ${JSON.stringify([left, right])}`)
  assert.ok(Math.abs(left.width - right.width) < 30, 'halves of the page')
  assert.ok(!(await tabPaths(driver)).includes(tabB.fullPath), "B's tab moved into the split")
  await answers(panes[0], a, 'left')
  await answers(panes[1], b, 'right')

  const close = await waitFor(async () => {
    for (const css of ['.pane-close', 'button[title="关闭"]']) {
      for (const e of await panes[1].findElements(By.css(css))) if (await e.isDisplayed().catch(() => false)) return e
    }
    return null
  }, { what: "B's close button" })
  await close.click()
  await waitFor(async () => (await visiblePanes()).length === 1, { what: 'one pane' })
  await waitFor(async () => !(await channelIds(driver)).includes(b), { what: "B's terminal to close" })
  const [only] = await visiblePanes()
  const page = await driver.executeScript(`return document.querySelector('.page-terminal:not([style*="display: none"])')?.getBoundingClientRect().width ?? 0`)
  assert.ok((await only.getRect()).width > page * 0.9, 'A takes the whole page again')
  await answers(only, a, 'after')
})

/** The absolute buffer row of the last line equal to `text`, and the colours of its cells. */
async function colouredCells(channelId, text) {
  // asking for more lines than the buffer holds starts the list at row 0
  const all = (await driver.executeScript(`return window.__norvikTerminals.lastLines(arguments[0], 100000)`, channelId)) ?? []
  const row = all.map((l) => l.replace(/\s+$/, '')).lastIndexOf(text)
  assert.ok(row >= 0, `the line ${text}`)
  const cells = []
  for (let col = 0; col < text.length; col++) {
    cells.push(await driver.executeScript(`return window.__norvikTerminals.cellColor(arguments[0], arguments[1], arguments[2])`, channelId, row, col))
  }
  return cells
}

test('an address with port is coloured by its rule, and nothing is in the alternate screen', async () => {
  const id = await openLocalShell()
  const pane = (await visiblePanes()).at(-1)
  const address = '192.168.1.10:22'
  await focusIn(pane)
  await run(driver, `echo ${address}`)
  await waitForLine(driver, id, new RegExp(`^${address.replace(/\./g, '\\.')}$`))
  for (const cell of await colouredCells(id, address)) assert.deepEqual(cell, { mode: 'rgb', color: 0xba55d3 })

  await run(driver, `printf '\\033[?1049h'`)
  // the alternate screen starts empty: the earlier output is no longer in the active buffer
  await waitFor(async () => !(await driver.executeScript(`return window.__norvikTerminals.lastLines(arguments[0], 100000)`, id)).some((l) => l.trim() === address), {
    what: 'the alternate screen',
  })
  await waitForPrompt(driver, id)
  await run(driver, `echo ${address}`)
  await waitForLine(driver, id, new RegExp(`^${address.replace(/\./g, '\\.')}$`))
  for (const cell of await colouredCells(id, address)) assert.equal(cell.mode, 'default', JSON.stringify(cell))
  await run(driver, `printf '\\033[?1049l'`)
})

/** Shows a section of the settings page by its navigation title. */
async function settingsSection(title) {
  await goTo('/setting')
  await waitFor(() => driver.executeScript(`return location.pathname === '/setting'`), { what: 'the settings page' })
  const button = await waitFor(async () => {
    const found = await driver.findElements(By.xpath(`//nav[contains(@class,'nav')]//button[normalize-space(.)='${title}']`))
    for (const b of found) if (await b.isDisplayed().catch(() => false)) return b
    return null
  }, { what: `the section "${title}"` })
  await button.click()
}

/** Opens the recorder for a new chord of `action` (its add button shows while the list is hovered). */
async function recordFor(action) {
  const chords = await waitFor(async () => {
    const found = await driver.findElements(By.xpath(`//div[contains(@class,'block')][.//span[normalize-space(.)='(${action})']]//div[contains(@class,'chords')]`))
    for (const c of found) if (await c.isDisplayed().catch(() => false)) return c
    return null
  }, { what: `the hotkeys of ${action}` })
  await driver.executeScript(`arguments[0].scrollIntoView({ block: 'center' })`, chords)
  await driver.actions().move({ origin: chords }).perform()
  const add = await chords.findElement(By.css('button.add'))
  await waitFor(() => add.isDisplayed(), { what: 'the add button' })
  await add.click()
  await waitFor(async () => (await visible(driver, '.key-target')).length > 0, { what: 'the recorder' })
}

const hotkeysOf = async (action) => ((await invoke(driver, 'get_hotkeys', {})).value ?? {})[action] ?? []

test('a chord recorded for close-tab closes the terminal tab; one already bound is refused', async () => {
  await settingsSection('快捷键')
  await recordFor('close-tab')
  await sleep(300)
  await chord(driver, [Key.CONTROL, Key.SHIFT], 'k')
  await waitFor(async () => (await hotkeysOf('close-tab')).includes('Ctrl-Shift-K'), { timeout: 15000, what: 'the stored chord' })
  await waitFor(async () => (await visible(driver, '.key-target')).length === 0, { what: 'the recorder to close' })

  await recordFor('copy')
  await sleep(300)
  await chord(driver, [Key.CONTROL, Key.SHIFT], 'w')
  await waitMessage(driver, '快捷键已存在')
  assert.ok(!(await hotkeysOf('copy')).includes('Ctrl-Shift-W'))
  assert.equal((await visible(driver, '.key-target')).length, 1, 'the recorder stays open')
  await clickCancel()

  const id = await openLocalShell()
  const { fullPath } = await tabOf(id)
  await sleep(500)
  await chord(driver, [Key.CONTROL, Key.SHIFT], 'k')
  const closed = async () => !(await tabPaths(driver)).includes(fullPath)
  // under load the view may not yet count as focused: focus and press again, a few times
  for (let attempt = 0; attempt < 4 && !(await waitFor(closed, { timeout: 4000 }).catch(() => false)); ++attempt) {
    await focusIn((await visiblePanes()).at(-1))
    await sleep(500)
    await chord(driver, [Key.CONTROL, Key.SHIFT], 'k')
  }
  await waitFor(closed, { what: 'the tab to close' })
  await waitFor(async () => !(await channelIds(driver)).includes(id), { what: 'its terminal to close' })
})

async function clickCancel() {
  const button = await waitFor(async () => {
    const found = await driver.findElements(By.xpath(`//div[contains(@class,'key-target')]//button[normalize-space(.)='取消']`))
    for (const b of found) if (await b.isDisplayed().catch(() => false)) return b
    return null
  }, { what: 'the cancel button' })
  await button.click()
  await waitFor(async () => (await visible(driver, '.key-target')).length === 0, { what: 'the recorder to close' })
}

/** The number input of the settings row titled `title` (`index` among the row's inputs). */
async function settingInput(title, index = 0) {
  return waitFor(async () => {
    const rows = await driver.findElements(By.xpath(`//div[contains(@class,'setting-row')][./div[contains(@class,'text')]/div[1][normalize-space(.)='${title}']]`))
    for (const r of rows) {
      if (!(await r.isDisplayed().catch(() => false))) continue
      const inputs = await r.findElements(By.css('.n-input-number input'))
      if (inputs[index]) return inputs[index]
    }
    return null
  }, { what: `the field "${title}"` })
}

async function typeInto(input, text) {
  await input.click()
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  for (const ch of text) await input.sendKeys(ch)
}

test('font size and scroll-back typed on the settings page are there after a restart', async () => {
  await settingsSection('终端')
  await typeInto(await settingInput('字体', 0), '20')
  await typeInto(await settingInput('回滚', 0), '20')
  await waitFor(
    async () => {
      const t = (await invoke(driver, 'get_terminal', {})).value ?? {}
      return t.fontSize === 20 && t.scrollbackLines === 20
    },
    { timeout: 15000, what: 'both values stored' },
  )

  // the app closes normally and starts again in the same home
  const runs = desktop.runsRecorded().length
  await driver.quit()
  desktop.sessions = desktop.sessions.filter((s) => s !== driver)
  await waitFor(() => desktop.runsRecorded().at(-1).code !== null, { timeout: 30000, what: 'the app to exit' })
  driver = await desktop.launch()
  await signIn(driver)
  assert.equal(desktop.runsRecorded().length, runs + 1)

  await settingsSection('终端')
  for (const title of ['字体', '回滚']) {
    const input = await settingInput(title, 0)
    await waitFor(async () => (await input.getAttribute('value')) === '20', {
      what: `"${title}" showing 20 (shows ${JSON.stringify(await input.getAttribute('value'))})`,
    })
  }
  assert.deepEqual(await messages(driver).then((m) => m.filter((t) => /失败/.test(t))), [])
})
