// Pasting into a local shell from the X clipboard (set with xclip on the test's display), through
// the paste chord and the context menu: the multi-line warning switched on at the settings page
// asks first and then sends the lines once, and a paste into a program that switched bracketed
// paste on arrives wrapped. `cat -v` shows the bytes the program read.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { invoke } from './lib/harness.mjs'
import {
  By,
  Key,
  chord,
  focusTerminal,
  lines,
  modalsGone,
  openLocalShell,
  readyForChord,
  run,
  setClipboard,
  settingsSection,
  type,
  visible,
  waitFor,
  waitForLine,
  waitForPrompt,
  sleep,
  startSignedInApp,
  stopSignedInApp,
} from './lib/session-helpers.mjs'

let desktop
let driver

before(async () => {
  ;({ desktop, driver } = await startSignedInApp())
})
after(() => stopSignedInApp({ desktop }))

const terminalSettings = async () => (await invoke(driver, 'get_terminal', {})).value ?? {}

/** The switch of the settings row titled `title`. */
async function settingSwitch(title) {
  return waitFor(async () => {
    const rows = await driver.findElements(By.xpath(`//div[contains(@class,'setting-row')][./div[contains(@class,'text')]/div[1][normalize-space(.)='${title}']]`))
    for (const r of rows) {
      if (!(await r.isDisplayed().catch(() => false))) continue
      const found = await r.findElements(By.css('.n-switch'))
      if (found[0]) return found[0]
    }
    return null
  }, { what: `the switch "${title}"` })
}

/** The lines `cat -v` printed after its ready marker (the terminal echoes nothing under `stty -echo`). */
async function afterMarker(channelId, marker) {
  const all = await lines(driver, channelId, 200)
  const at = all.lastIndexOf(marker)
  return at < 0 ? null : all.slice(at + 1)
}

/** Starts `cat -v` with echo off (after `prefix`) and waits until it is about to read. */
async function catV(channelId, tag, prefix = '') {
  await waitForPrompt(driver, channelId)
  await run(driver, `${prefix}stty -echo; echo nv-${tag}''-ready; cat -v`)
  await waitForLine(driver, channelId, new RegExp(`^nv-${tag}-ready$`))
  return `nv-${tag}-ready`
}

const pasteDialogs = () =>
  driver.executeScript(`return [...document.querySelectorAll('.n-dialog')].filter((d) => d.offsetParent)
    .map((d) => ({ title: d.querySelector('.n-dialog__title')?.textContent.trim() ?? '', content: d.querySelector('.n-dialog__content')?.textContent ?? '' }))`)

test('two pasted lines ask "粘贴多行?" first and arrive once; a bracketed paste arrives wrapped', async () => {
  await settingsSection(driver, '终端')
  assert.equal((await terminalSettings()).warnOnMultiLinePaste, false, 'the warning starts switched off')
  await (await settingSwitch('多行粘贴警告')).click()
  await waitFor(async () => (await terminalSettings()).warnOnMultiLinePaste === true, { what: 'the warning stored' })

  const id = await openLocalShell(driver)
  const ready = await catV(id, 'multi')
  await setClipboard(desktop, 'nv-one\nnv-two\n')
  await focusTerminal(driver)
  // A chord pressed within the hotkey sequence pause after the last key is part of a sequence and
  // pastes nothing: one press once the hotkeys are ready.
  await readyForChord(driver, id)
  await chord(driver, [Key.CONTROL, Key.SHIFT], 'v')
  const dialog = await waitFor(async () => (await pasteDialogs()).find((x) => x.title === '粘贴多行?') ?? null, {
    what: 'the question "粘贴多行?"',
  })
  assert.deepEqual(await afterMarker(id, ready), [], 'nothing is sent before the answer')
  assert.match(dialog.content, /nv-one[\s\S]*nv-two/)

  await type(driver, Key.ENTER)
  await modalsGone(driver)
  await waitFor(async () => (await afterMarker(id, ready))?.includes('nv-two'), { what: 'the pasted lines' })
  // A doubled paste or the confirming Enter reaching the program would show before this line.
  await run(driver, 'nv-end', { echo: false })
  await waitFor(async () => (await afterMarker(id, ready))?.includes('nv-end'), { what: 'the typed line' })
  assert.deepEqual(await afterMarker(id, ready), ['nv-one', 'nv-two', 'nv-end'])

  await chord(driver, [Key.CONTROL], 'c')
  // cat -v under a program that asked for bracketed paste: the paste from the context menu carries
  // the markers around the text. Echo stays on here, so the line shows once the bytes arrived.
  await waitForPrompt(driver, id)
  // The earlier `stty -echo` outlives cat, and the shell's line editor does not echo on such a
  // terminal: the line goes without waiting for its echo, and its marker line shows it ran.
  await run(driver, `stty echo; printf '\\033[?2004h'; echo nv-bracketed''-ready; cat -v`, { echo: false })
  const bracketed = 'nv-bracketed-ready'
  await waitForLine(driver, id, new RegExp(`^${bracketed}$`))
  await setClipboard(desktop, 'nv-br')
  const screen = (await visible(driver, '.terminal-area .xterm-screen')).at(-1)
  await driver.actions().contextClick(screen).perform()
  await waitFor(async () => (await afterMarker(id, bracketed))?.[0]?.includes('nv-br'), { what: 'the pasted text echoed' })
  await focusTerminal(driver)
  await type(driver, Key.ENTER)
  await waitFor(async () => (await afterMarker(id, bracketed))?.length === 2, { what: 'the line cat read' })
  assert.equal((await afterMarker(id, bracketed))[1], '^[[200~nv-br^[[201~')
  assert.deepEqual(await pasteDialogs(), [], 'one line asks nothing')
  await chord(driver, [Key.CONTROL], 'c')
})
