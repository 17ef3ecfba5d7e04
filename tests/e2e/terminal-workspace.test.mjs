// The terminal workspace around local shells: two tabs split into one and back, highlighting of
// output (a rule added in the editor at once, and none in the alternate screen), hotkeys recorded
// in the editor acting at once, and terminal settings and a split layout that survive a restart.
// One app run for the file, started again once for the restart.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { invoke } from './lib/harness.mjs'
import {
  By,
  Key,
  channelIds,
  chord,
  clickButton,
  fill,
  lines,
  modalsGone,
  currentChannelId,
  messages,
  openLocalShell as openShell,
  readyForChord,
  terminalFocused,
  run,
  settled,
  settingsSection as showSettings,
  signIn,
  tabPaths,
  tabTitles,
  type,
  visible,
  waitFor,
  waitForLine,
  waitForPrompt,
  waitForShell,
  waitMessage,
  startSignedInApp,
  stopSignedInApp,
} from './lib/session-helpers.mjs'

let desktop
let driver

before(async () => {
  ;({ desktop, driver } = await startSignedInApp())
})
after(() => stopSignedInApp({ desktop }))

const openLocalShell = () => openShell(driver)
const settingsSection = (title) => showSettings(driver, title)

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
  await clickWhenReady(screen, 'the terminal')
  const id = await waitFor(async () => (await scope.findElements(By.css('[id^="terminal"]'))).at(0)?.getAttribute('id'), { what: 'the terminal of the pane' })
  await terminalFocused(driver, id.slice('terminal'.length))
}

/** Clicks `element` once, when its page, section or dialog has settled and it is shown. */
async function clickWhenReady(element, what) {
  await settled(driver, `the page around ${what} to settle`)
  await waitFor(() => element.isDisplayed(), { what: `${what} to show` })
  await element.click()
}

/** Runs a command in the terminal of `channelId` (focused inside `scope`) and waits for its marker. */
async function answers(scope, channelId, tag) {
  // keys typed before the shell is connected are lost
  await waitForPrompt(driver, channelId)
  await focusIn(scope)
  const marker = `nv-${tag}-${Math.random().toString(36).slice(2, 8)}`
  await run(driver, `echo ${marker.slice(0, 3)}''${marker.slice(3)}`)
  await waitForLine(driver, channelId, new RegExp(`^${marker}$`), { timeout: 20000 })
}

const visiblePanes = () => visible(driver, '.page-terminal .pane-box')

/**
 * Drags the tab of terminal `dragged` onto the right half of the page of terminal `host` and waits
 * for the two panes; returns them, host first.
 */
async function splitRight(host, dragged) {
  // the drop target is the host's page, shown once it is activated: its view takes the focus
  await clickWhenReady((await tabOf(host)).element, "the host's tab")
  await waitFor(async () => (await currentChannelId(driver)) === host, { what: "the host's page" })
  await terminalFocused(driver, host)
  await settled(driver, "the host's page to settle")
  // The tab list is sortable: a press arms it, its dragstart hands the tab to the drag-data service,
  // and the pane reads that service on dragenter; dispatched events stand in for a pointer drag.
  const dropped = await driver.executeScript(
      `const [tab, channelId] = arguments
       // the host's own drop target, not that of a page still leaving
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
      (await tabOf(dragged)).element,
      host,
    )
  assert.ok(dropped, "the host's pane")
  return waitFor(
    async () => {
      const p = await visiblePanes()
      return p.length === 2 ? p : null
    },
    { what: 'two panes' },
  )
}

test('a tab dragged onto the right half of another splits it, and its pane closes alone', async () => {
  const a = await openLocalShell()
  const b = await openLocalShell()
  assert.notEqual(a, b)
  const tabB = await tabOf(b)
  const panes = await splitRight(a, b)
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

/** Adds a rule through the highlight editor's dialog: its expression, font colour and priority 1. */
async function addHighlightRule(regular, fontColor) {
  await settingsSection('高亮')
  const add = await waitFor(async () => (await visible(driver, '.highlight-editor .header .n-button-group button')).at(-1), {
    what: 'the add button',
  })
  // the section fades in: the click waits for it
  await clickWhenReady(add, 'the add button')
  await waitFor(async () => (await visible(driver, 'input[placeholder="请输入正则表达式"]')).length > 0, { what: 'the rule dialog' })
  await fill(driver, '请输入正则表达式', regular)
  // the first picker is the font colour; the click waits for the dialog's opening
  const [fontPicker] = await visible(driver, '.n-modal .n-color-picker')
  await clickWhenReady(fontPicker, 'the font colour')
  const hex = await waitFor(async () => (await driver.findElements(By.css('.n-color-picker-panel input[placeholder="HEX"]'))).at(-1), {
    what: 'the colour panel',
  })
  await clickWhenReady(hex, 'the colour field')
  await type(driver, fontColor, Key.ENTER)
  await waitFor(async () => (await hex.getAttribute('value')).toUpperCase().startsWith(fontColor.toUpperCase()), { what: 'the colour taken' })
  // a click elsewhere in the form closes the panel, so the submit button is not under it
  await clickWhenReady((await visible(driver, 'input[placeholder="请输入正则表达式"]')).at(-1), 'the expression field')
  await waitFor(
    async () => (await driver.findElements(By.css('.n-color-picker-panel'))).length === 0,
    { what: 'the colour panel to close' },
  )
  await clickButton(driver, '提交')
  await waitMessage(driver, '更新成功')
  await modalsGone(driver)
  const stored = ((await invoke(driver, 'get_highlight', {})).value ?? []).find((r) => r.regular === regular)
  assert.ok(stored, 'the rule is stored')
  assert.equal(stored.fontColor.slice(0, 7).toUpperCase(), fontColor.toUpperCase())
  assert.equal(stored.order, 1)
}

test('an address with port is coloured by its rule, a rule added in the editor applies at once, and nothing is coloured in the alternate screen', async () => {
  const id = await openLocalShell()
  const pane = (await visiblePanes()).at(-1)
  const address = '192.168.1.10:22'
  await focusIn(pane)
  await run(driver, `echo ${address}`)
  await waitForLine(driver, id, new RegExp(`^${address.replace(/\./g, '\\.')}$`))
  for (const cell of await colouredCells(id, address)) assert.deepEqual(cell, { mode: 'rgb', color: 0xba55d3 })

  // no rule knows this word yet; once one is added, the next output is coloured, no restart
  const word = 'nvmark-ok'
  await run(driver, `echo ${word}`)
  await waitForLine(driver, id, new RegExp(`^${word}$`))
  for (const cell of await colouredCells(id, word)) assert.equal(cell.mode, 'default', JSON.stringify(cell))
  await addHighlightRule('nvmark', '#00FF7F')
  await (await tabOf(id)).element.click()
  await waitFor(async () => (await currentChannelId(driver)) === id, { what: 'the terminal page again' })
  await focusIn(await waitFor(async () => (await visiblePanes()).at(-1), { what: 'the terminal pane' }))
  await run(driver, `echo ${word}`)
  await waitFor(async () => (await lines(driver, id, 20)).filter((l) => l === word).length === 2, { what: 'the second output' })
  const cells = await colouredCells(id, word)
  assert.deepEqual(cells.slice(0, 6), Array(6).fill({ mode: 'rgb', color: 0x00ff7f }))
  for (const cell of cells.slice(6)) assert.equal(cell.mode, 'default', JSON.stringify(cell))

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
  await clickWhenReady(add, 'the add button')
  // the recorder hears the keys once its card holds the focus
  await waitFor(() => driver.executeScript(`return document.activeElement?.classList.contains('key-target') === true`), {
    what: 'the recorder to take the focus',
  })
  await settled(driver, 'the recorder to open')
}

const hotkeysOf = async (action) => ((await invoke(driver, 'get_hotkeys', {})).value ?? {})[action] ?? []

test('a chord recorded for close-tab closes the terminal tab; one already bound is refused', async () => {
  await settingsSection('快捷键')
  await recordFor('close-tab')
  await chord(driver, [Key.CONTROL, Key.SHIFT], 'k')
  await waitFor(async () => (await hotkeysOf('close-tab')).includes('Ctrl-Shift-K'), { timeout: 15000, what: 'the stored chord' })
  await waitFor(async () => (await visible(driver, '.key-target')).length === 0, { what: 'the recorder to close' })

  await recordFor('copy')
  await chord(driver, [Key.CONTROL, Key.SHIFT], 'w')
  await waitMessage(driver, '快捷键已存在')
  assert.ok(!(await hotkeysOf('copy')).includes('Ctrl-Shift-W'))
  assert.equal((await visible(driver, '.key-target')).length, 1, 'the recorder stays open')
  await clickCancel()

  const id = await openLocalShell()
  const { fullPath } = await tabOf(id)
  await readyForChord(driver, id)
  await chord(driver, [Key.CONTROL, Key.SHIFT], 'k')
  await waitFor(async () => !(await tabPaths(driver)).includes(fullPath), { what: 'the tab to close' })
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
  // the kept-alive page keeps the scroll position an earlier section left
  await driver.executeScript(`arguments[0].scrollIntoView({ block: 'center' })`, input)
  await clickWhenReady(input, 'the number field')
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  for (const ch of text) await input.sendKeys(ch)
}

/** The columns `stty size` reports in the terminal of `channelId`. */
async function sttyColumns(channelId) {
  await focusIn((await visiblePanes()).at(-1))
  await run(driver, 'echo nv-size $(stty size)')
  const line = await waitForLine(driver, channelId, /^nv-size \d+ \d+$/)
  return Number(line.split(' ')[2])
}

test('font size, scroll-back and a split layout made before a restart are there after it', async () => {
  // a terminal at the built-in font size, then a layout: D dragged into C's page
  const c = await openLocalShell()
  const columnsAt14 = await sttyColumns(c)
  const d = await openLocalShell()
  await splitRight(c, d)
  // The pane's own title shows where it is used: a duplicate of the pane's terminal is titled by it.
  // The action has no chord of its own, so one is stored for it.
  assert.equal((await invoke(driver, 'upd_hotkey', { id: 'duplicate-tab', hotkeys: ['Ctrl-Shift-D'] })).ok, true)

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

  // C's tab came back; its page rebuilds the layout with D's pane as a new connection
  assert.ok(!(await tabPaths(driver)).some((p) => p.toLowerCase().includes(d)), "D's own tab stays hidden")
  await (await tabOf(c)).element.click()
  await waitFor(async () => (await currentChannelId(driver)) === c, { what: "C's page" })
  const panes = await waitFor(async () => {
    const p = await visiblePanes()
    return p.length === 2 ? p : null
  }, { what: 'the restored layout' })
  assert.equal((await panes[1].findElements(By.css(`[id="terminal${d}" i]`))).length, 1, "the second pane holds D's terminal")
  await answers(panes[0], c, 'host-again')
  await answers(panes[1], d, 'pane-again')

  const before = await tabPaths(driver)
  const duplicate = async () => (await tabTitles(driver)).find((t) => t.startsWith('分屏-')) ?? null
  // a chord right after typing would be read as part of a sequence: it waits for the pause
  await readyForChord(driver, d)
  await chord(driver, [Key.CONTROL, Key.SHIFT], 'd')
  const duplicated = await waitFor(duplicate, { what: "a tab titled by the pane's title" })
  assert.ok(duplicated.toLowerCase().includes(`channelid=${d}`), duplicated)
  assert.equal((await tabPaths(driver)).length, before.length + 1)

  // the duplicate is a new terminal of its own, at the font size stored before the restart
  const e = await waitFor(async () => {
    const id = await currentChannelId(driver)
    return id && ![c, d].includes(id) && (await channelIds(driver)).includes(id) ? id : null
  }, { what: 'the new terminal' })
  await waitForShell(driver, e, 'duplicate')
  const columnsAt20 = await sttyColumns(e)
  assert.ok(columnsAt20 < columnsAt14, `fewer columns at 20 (${columnsAt20}) than at 14 (${columnsAt14})`)
  assert.deepEqual(await messages(driver).then((m) => m.filter((t) => /失败/.test(t))), [])
})
