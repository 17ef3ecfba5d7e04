// The command box and what sits around the terminal, used like a user would against a real sshd:
// the environment and shortcut pages, a shortcut typed from the footer and filled from the
// environment, suggestions from the history, the dictionary and the remote directory, Ctrl-R, the
// light-bulb switches across a restart, a full-screen program, the selection toolbar, the buffer
// search, and input broadcast over two tabs with the command-block frame. One app run per step
// group, one sshd for the whole file; each step presses once after waiting for the page.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { invoke } from './lib/harness.mjs'
import {
  By,
  Key,
  chord,
  choose,
  clickButton,
  createSshSession,
  currentChannelId,
  fill,
  focusTerminal,
  lines,
  modalsGone,
  openSession,
  readyForChord,
  run,
  settled,
  showSessionList,
  signIn,
  startSignedInApp,
  startSshd,
  stopSignedInApp,
  terminalFocused,
  type,
  visible,
  waitFor,
  waitForLine,
  waitForPrompt,
  waitForShell,
  waitMessage,
} from './lib/session-helpers.mjs'
import { assertLegible } from './lib/legibility.mjs'
import { clickFooterTab, shownWithText } from './lib/by-text.mjs'

let desktop
let driver
let sshd
let openedLines // the addresses handed to the stand-in browser
let session // the channel of the SSH tab the steps type into

// The command dictionary ([N] fills it from its catalogue; here it is seeded before a launch).
const DICTIONARY = `INSERT INTO cmd (id, p_cmd, "desc", cmd, options) VALUES
  ('e2e-git', NULL, 'version control', 'git', NULL),
  ('e2e-commit', 'git', 'record changes', 'commit', '[{"names":["-m","--message"],"desc":"text"}]'),
  ('e2e-config', 'git', NULL, 'config', NULL);`

const localDb = () => path.join(desktop.env.XDG_DATA_HOME, 'norvik', 'local.db')

/** Ends this run of the app, runs `between`, and starts the next run over the same home, signed in. */
async function restartApp(between = () => {}) {
  const last = desktop.runsRecorded().at(-1)
  await driver.quit()
  desktop.sessions = desktop.sessions.filter((d) => d !== driver)
  await waitFor(() => desktop.runsRecorded().find((r) => r.id === last.id).code !== null, { timeout: 20000, what: 'the run to end' })
  between()
  driver = await desktop.launch()
  await signIn(driver)
}

before(async () => {
  ;({ desktop, driver, peer: sshd } = await startSignedInApp((root) => startSshd(path.join(root, 'sshd'))))
  // A stand-in for the browser records what the app opens; it is in place for the next launch.
  openedLines = desktop.recordOpenedAddresses()
  // The first launch made the database; the dictionary goes in before the next one.
  await waitFor(() => existsSync(localDb()), { what: 'the database' })
  await restartApp(() => execFileSync('sqlite3', [localDb(), DICTIONARY]))
})
after(() => stopSignedInApp({ desktop, peer: sshd }))

const clipboard = () => {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: desktop.env, encoding: 'utf8', timeout: 5000 })
  } catch {
    return null
  }
}

async function showPage(route, css) {
  await driver.executeScript(`history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'))`, route)
  await waitFor(() => driver.executeScript(`return location.pathname === arguments[0]`, route), { what: route })
  await waitFor(async () => (await visible(driver, css)).length > 0, { what: `the page ${css}` })
  await settled(driver)
}

/** Shows the tab whose title is `title` (the last one of that name) and gives its terminal the keys. */
async function showTerminalTab(channelId) {
  const paths = await driver.executeScript(`return [...document.querySelectorAll('.global-side-tab .tab-item')].map((e) => e.dataset.fullPath ?? '')`)
  const index = paths.findIndex((p) => p.toLowerCase().includes(channelId))
  assert.ok(index >= 0, `a tab for ${channelId} in ${JSON.stringify(paths)}`)
  await settled(driver)
  await (await driver.findElements(By.css('.global-side-tab .tab-item')))[index].click()
  await waitFor(async () => (await currentChannelId(driver)) === channelId, { what: 'the terminal tab' })
  await focusTerminal(driver)
}

/** The cards of a card list (page or footer panel): name and tags. */
const cards = (css) =>
  driver.executeScript(
    `return [...document.querySelectorAll(arguments[0])].filter((c) => c.offsetParent).map((c) => ({
       name: c.querySelector('.n-card-header__main')?.textContent.trim(),
       tags: [...c.querySelectorAll('.n-tag')].map((t) => t.textContent.trim()),
     }))`,
    css,
  )

/** The rows of the shown suggestion list. */
const menuRows = () =>
  driver.executeScript(
    `return [...document.querySelectorAll('.dropdown-menu .row')].filter((r) => r.getClientRects().length > 0).map((r) => ({
       type: r.dataset.type, label: r.querySelector('.label')?.textContent.trim(), pending: r.classList.contains('pending') }))`,
  )

const lastLine = async (id) => (await lines(driver, id, 4)).at(-1) ?? ''

async function lineEndsWith(id, text) {
  await waitFor(async () => (await lastLine(id)).endsWith(text), {
    what: `the line to end with ${JSON.stringify(text)} (last: ${JSON.stringify(await lastLine(id).catch(() => ''))})`,
  })
}

/**
 * Waits until the typed `text` is on the line and the query it started has its reply: drawn, and no
 * query of the view under way. Returns the rows then shown.
 */
async function settledSuggestions(id, text) {
  // the buffer's rows are read without their trailing blanks
  await lineEndsWith(id, text.trimEnd())
  await waitFor(() => driver.executeScript(`return window.__norvikTerminals.renderedSinceWrite(arguments[0])`, id), { what: 'the render' })
  // read in the page: the spinner comes and goes faster than element handles live
  const querying = () => driver.executeScript(`return [...document.querySelectorAll('.status-bar .querying')].some((e) => e.getClientRects().length > 0)`)
  await waitFor(async () => !(await querying()), { timeout: 15000, what: 'the query to end' })
  return menuRows()
}

async function suggestionsFor(id, text, first) {
  await type(driver, text)
  const rows = await waitFor(async () => {
    const r = await settledSuggestions(id, text)
    return r.length && (first === null || r[0].label === first) ? r : null
  }, { timeout: 15000, what: `"${first}" first for ${JSON.stringify(text)} (shown: ${JSON.stringify(await menuRows().catch(() => []))})` })
  return rows
}

async function highlightFirst() {
  await type(driver, Key.ARROW_DOWN)
  await waitFor(async () => (await menuRows())[0]?.pending, { what: 'the first row highlighted' })
}

/** Drops the typed line with Ctrl+C and waits for the next prompt. */
async function dropLine(id) {
  await readyForChord(driver, id)
  await chord(driver, [Key.CONTROL], 'c')
  await waitForPrompt(driver, id)
  await waitFor(async () => (await menuRows()).length === 0, { what: 'the list to close' })
}

/** What a select shows: its labels and tags, and the text of its field. */
const selectText = (select) =>
  driver.executeScript(`return arguments[0].textContent + ' ' + [...arguments[0].querySelectorAll('input')].map((i) => i.value).join(' ')`, select)

/** A select taking new entries keeps its menu open after one: Escape closes it. */
async function closeSelectMenu() {
  await type(driver, Key.ESCAPE)
  await waitFor(async () => (await visible(driver, '.n-base-select-option')).length === 0, { what: 'the menu to close' })
}

test('the environment page: none refused, a variable in the default environment, one in a new environment, a delete', async () => {
  await showPage('/norvik/env', '.page-env')
  const selected = () => driver.executeScript(`return document.querySelector('.page-env .bar .group')?.textContent.trim()`)
  await waitFor(async () => (await selected()) === '全局', { what: 'the default environment selected' })
  assert.deepEqual(await cards('.page-env .card'), [], 'no variable yet')

  const field = async (css, text) => {
    const input = await waitFor(async () => (await visible(driver, css)).at(-1), { what: css })
    await input.click()
    await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
    await input.sendKeys(text)
  }
  const environments = async () => ((await invoke(driver, 'group_list', { type: 3 })).value ?? []).map((g) => g.name)
  const before = await environments()

  // without an environment the back end refuses the variable, and no nameless environment appears
  await field('.env-var .var-name input', 'orphan')
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增失败')
  assert.equal(await (await visible(driver, '.env-var .var-name input')).at(-1).getAttribute('value'), 'orphan', 'the form is kept')
  assert.deepEqual(await environments(), before)
  assert.deepEqual(await cards('.page-env .card'), [])
  await field('.env-var .var-name input', 'user')
  await field('.env-var .init-value textarea', 'nvtest')
  await choose(driver, '.env-var .group', '全局')
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')
  await waitFor(async () => (await cards('.page-env .card')).some((c) => c.name === 'user'), { what: 'the card "user"' })

  await field('.env-var .var-name input', 'region')
  await field('.env-var .init-value textarea', 'eu-1')
  const group = (await visible(driver, '.env-var .group')).at(-1)
  await settled(driver)
  await group.click()
  const search = await waitFor(async () => (await visible(driver, '.env-var .group input')).at(-1), { what: 'the environment field' })
  await search.sendKeys('staging')
  await waitFor(async () => (await visible(driver, '.n-base-select-option')).length > 0, { what: 'the new environment offered' })
  await search.sendKeys(Key.ENTER)
  await waitFor(async () => (await selectText(group)).includes('staging'), { what: '"staging" chosen' })
  await closeSelectMenu()
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')

  // the list's environments are read again after the save: "staging" is one of them now
  await choose(driver, '.page-env .bar .group', 'staging')
  await waitFor(async () => (await cards('.page-env .card')).some((c) => c.name === 'region'), { what: 'the card "region"' })
  const card = await waitFor(async () => (await visible(driver, '.page-env .card')).at(0), { what: 'the card' })
  await settled(driver)
  await (await card.findElement(By.css('.delete'))).click()
  await waitFor(
    () => driver.executeScript(`return [...document.querySelectorAll('.n-dialog__content')].some((e) => e.textContent.trim() === '确认删除region吗?')`),
    { what: 'the question "确认删除region吗?"' },
  )
  await clickButton(driver, '确定')
  await waitFor(async () => (await cards('.page-env .card')).length === 0, { what: 'the card deleted' })
  await choose(driver, '.page-env .bar .group', '全局')
  await waitFor(async () => (await cards('.page-env .card')).some((c) => c.name === 'user'), { what: '"user" still there' })
  await assertLegible(driver, 'environment page')
})

test('the shortcut page: a name is required; a tagged command whose parameters follow its text', async () => {
  await showPage('/norvik/shortcut-cmd', '.page-shortcut-cmd')
  // the editor is loaded with the form
  const editor = await waitFor(async () => (await visible(driver, '.shortcut-cmd-form .editor .monaco-editor')).at(-1), {
    timeout: 30000,
    what: 'the command editor',
  })
  await clickButton(driver, '保存')
  await waitMessage(driver, '请填写快捷命令名称')

  await fill(driver, '名称', 'login')
  const tags = (await visible(driver, '.shortcut-cmd-form .tags')).at(-1)
  await settled(driver)
  await tags.click()
  const tagInput = await waitFor(async () => (await visible(driver, '.shortcut-cmd-form .tags input')).at(-1), { what: 'the tag field' })
  await tagInput.sendKeys('ops')
  await waitFor(async () => (await visible(driver, '.n-base-select-option')).length > 0, { what: 'the new tag offered' })
  await tagInput.sendKeys(Key.ENTER)
  await waitFor(async () => (await selectText(tags)).includes('ops'), { what: 'the tag "ops"' })
  await closeSelectMenu()
  await settled(driver)
  await editor.click()
  await waitFor(() => driver.executeScript(`return document.activeElement?.closest('.monaco-editor') !== null`), { what: 'the editor focus' })
  await type(driver, '# {{x}}', Key.ENTER, 'echo {{user}}@{{host}}')
  const params = () => driver.executeScript(`return [...document.querySelectorAll('.shortcut-cmd-form .arg')].map((a) => a.dataset.param)`)
  await waitFor(async () => JSON.stringify(await params()) === JSON.stringify(['user', 'host']), {
    what: `the parameters user and host (shown: ${JSON.stringify(await params().catch(() => []))})`,
  })
  const hostDefault = await driver.findElement(By.css('.shortcut-cmd-form .arg[data-param="host"] .arg-default input'))
  await hostDefault.click()
  await hostDefault.sendKeys('127.0.0.1')
  await clickButton(driver, '保存')
  await waitFor(async () => (await cards('.page-shortcut-cmd .card')).some((c) => c.name === 'login'), { what: 'the card "login"' })
  assert.deepEqual((await cards('.page-shortcut-cmd .card')).find((c) => c.name === 'login').tags, ['ops'])
  await assertLegible(driver, 'shortcut commands page')

  // by its tag, then by a search in its text; the card keeps its tag under both
  await choose(driver, '.page-shortcut-cmd .bar .group', 'ops')
  await waitFor(async () => JSON.stringify(await cards('.page-shortcut-cmd .card')) === JSON.stringify([{ name: 'login', tags: ['ops'] }]), {
    what: 'the card under "ops"',
  })
  await fill(driver, '搜索', 'ech')
  await waitFor(async () => JSON.stringify(await cards('.page-shortcut-cmd .card')) === JSON.stringify([{ name: 'login', tags: ['ops'] }]), {
    what: 'the card found by "ech"',
  })
  await fill(driver, '搜索', 'nothing-like-it')
  await waitFor(async () => (await cards('.page-shortcut-cmd .card')).length === 0, { what: 'no card for another text' })
  const searchField = (await visible(driver, 'input[placeholder="搜索"]')).at(-1)
  await searchField.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  await waitFor(async () => (await cards('.page-shortcut-cmd .card')).length === 1, { what: 'the whole list again' })

  // edit: the stored text and parameters come back into the form
  const card = await waitFor(async () => (await visible(driver, '.page-shortcut-cmd .card')).at(0), { what: 'the card' })
  await settled(driver)
  await card.click()
  await waitFor(async () => JSON.stringify(await params()) === JSON.stringify(['user', 'host']), { what: 'the stored parameters' })
  const host = await driver.findElement(By.css('.shortcut-cmd-form .arg[data-param="host"] .arg-default input'))
  assert.equal(await host.getAttribute('value'), '127.0.0.1')
  await clickButton(driver, '取消')
})

test('a shortcut from the footer, filled from the environment, typed into the SSH tab; then deleted', async () => {
  await showSessionList(driver)
  await createSshSession(driver, { name: 'nv-cb', port: sshd.port, user: sshd.user, password: sshd.password })
  session = await openSession(driver, 'nv-cb')
  await waitForShell(driver, session)
  await assertLegible(driver, 'SSH tab')

  await clickFooterTab(driver, '快捷命令')
  const card = await waitFor(async () => {
    for (const c of await visible(driver, '.ssh-footer [data-panel="shortcutCmd"] .card')) if ((await c.getText()).includes('login')) return c
    return null
  }, { what: 'the card "login" in the footer' })
  await assertLegible(driver, 'SSH footer, 快捷命令')
  await settled(driver)
  await card.click()
  await waitFor(() => driver.executeScript(`return [...document.querySelectorAll('.heading')].some((e) => e.offsetParent && e.textContent.trim() === '请填写参数值:')`), {
    what: '"请填写参数值:"',
  })
  const value = (name) =>
    driver.executeScript(`const i = [...document.querySelectorAll('input[data-param="' + arguments[0] + '"], [data-param="' + arguments[0] + '"] input')].find((e) => e.offsetParent); return i ? i.value : null`, name)
  await waitFor(async () => (await value('user')) === 'nvtest', { what: 'user filled from the environment' })
  assert.equal(await value('host'), '127.0.0.1')
  await assertLegible(driver, 'shortcut parameter dialog')
  await clickButton(driver, '确定')
  await modalsGone(driver)
  await lineEndsWith(session, 'echo nvtest@127.0.0.1')
  assert.ok(!(await lines(driver, session, 30)).includes('nvtest@127.0.0.1'), 'typed, not run')
  // the open footer covers the terminal's lower part: a click on its top row gives it the keys
  const screen = (await visible(driver, '.terminal-area .xterm-screen')).at(-1)
  const { height } = await screen.getRect()
  await settled(driver)
  await driver.actions().move({ origin: screen, x: 0, y: -Math.floor(height / 2) + 6 }).click().perform()
  await terminalFocused(driver, session)
  await type(driver, Key.ENTER)
  await waitForLine(driver, session, /^nvtest@127\.0\.0\.1$/)
  await waitForPrompt(driver, session)

  await showPage('/norvik/shortcut-cmd', '.page-shortcut-cmd')
  const pageCard = await waitFor(async () => (await visible(driver, '.page-shortcut-cmd .card')).at(0), { what: 'the card on the page' })
  await settled(driver)
  await (await pageCard.findElement(By.css('.delete'))).click()
  await waitFor(
    () => driver.executeScript(`return [...document.querySelectorAll('.n-dialog__content')].some((e) => e.textContent.trim() === '确认删除吗?')`),
    { what: 'the question "确认删除吗?"' },
  )
  await clickButton(driver, '确定')
  await waitFor(async () => (await cards('.page-shortcut-cmd .card')).length === 0, { what: 'the card removed' })
})

test('suggestions from the history, the dictionary and the remote directory; Ctrl-R', async () => {
  await showTerminalTab(session)
  for (const line of ['git status', 'git status', 'git status', 'git log', 'echo nv-one']) {
    await run(driver, line)
    await waitForPrompt(driver, session)
  }

  // the most used line first; ArrowDown highlights it and Tab types its rest
  await suggestionsFor(session, 'git s', 'git status')
  await highlightFirst()
  await type(driver, Key.TAB)
  await lineEndsWith(session, '$ git status')
  await dropLine(session)

  // a live wildcard: what was typed is replaced by the whole line
  await suggestionsFor(session, 'g_t', 'git status')
  await highlightFirst()
  await type(driver, Key.ENTER)
  await lineEndsWith(session, '$ git status')
  await dropLine(session)

  // the names of the remote directory
  const etc = await suggestionsFor(session, 'ls /et', 'etc')
  assert.equal(etc[0].type, 'DIR_PATH')
  await highlightFirst()
  await type(driver, Key.ENTER)
  await lineEndsWith(session, '$ ls /etc')
  await dropLine(session)

  // the seeded dictionary's sub-commands
  const co = await suggestionsFor(session, 'git co', 'commit')
  assert.deepEqual(co.filter((r) => r.type === 'CMD').map((r) => r.label), ['commit', 'config'])
  await highlightFirst()
  // the highlighted sub-command's description shows beside the list once the arrows rest
  await waitFor(async () => (await visible(driver, '.dropdown-menu .preview')).length === 1, { what: 'the preview' })
  await assertLegible(driver, 'completion menu with its preview')
  await type(driver, Key.ENTER)
  await lineEndsWith(session, '$ git commit')
  await dropLine(session)

  // without a highlighted row Enter and Tab are the shell's
  await suggestionsFor(session, 'echo nv-o', 'echo nv-one')
  await type(driver, Key.ENTER)
  await waitForLine(driver, session, /^nv-o$/)
  await waitForPrompt(driver, session)
  const rows = await suggestionsFor(session, 'ech', null)
  assert.ok(rows.every((r) => !r.pending))
  await type(driver, Key.TAB)
  await lineEndsWith(session, '$ echo')
  await dropLine(session)

  // Ctrl-R: the history alone, the newest first
  await readyForChord(driver, session)
  await chord(driver, [Key.CONTROL], 'r')
  const history = await waitFor(async () => {
    const r = await menuRows()
    return r.length ? r : null
  }, { what: 'the history list' })
  assert.ok(history.every((r) => r.type === 'HISTORY_CMD'), JSON.stringify(history))
  // lines run within the same second may come in either order; the last one, seconds later, is first
  const labels = history.map((r) => r.label)
  assert.equal(labels[0], 'echo nv-o', JSON.stringify(labels))
  for (const line of ['echo nv-one', 'git log', 'git status']) assert.ok(labels.includes(line), `${line} in ${JSON.stringify(labels)}`)
  assert.equal(new Set(labels).size, labels.length, 'each line once')
  await type(driver, Key.ESCAPE)
  await waitFor(async () => (await menuRows()).length === 0, { what: 'the list to close' })
})

/** A click beside the light bulb's popover, on the view's address: it closes and stores the switches. */
async function clickOutside() {
  const address = (await visible(driver, '.terminal-view .status-bar .address')).at(-1)
  await address.click()
  await waitFor(async () => (await visible(driver, '.prompt-switches')).length === 0, { what: 'the popover to close' })
}

test('the light bulb: history suggestions off, stored when clicking outside, still off after a restart', async () => {
  await showTerminalTab(session)
  const bulb = async () => (await visible(driver, '.status-bar .light-bulb')).at(-1)
  const historySwitch = async () => (await visible(driver, '.prompt-switches [data-key="historicalCommandPrompt"] .n-switch')).at(-1)
  await settled(driver)
  await (await waitFor(bulb, { what: 'the light bulb' })).click()
  const sw = await waitFor(historySwitch, { what: 'the history switch' })
  assert.match(await sw.getAttribute('class'), /n-switch--active/)
  await settled(driver)
  await sw.click()
  await waitFor(async () => !(await sw.getAttribute('class')).includes('n-switch--active'), { what: 'the switch off' })
  // a click outside the popover stores the switches
  await clickOutside()

  await focusTerminal(driver)
  // with history, "git status" and "git log" would come first
  const rows = await suggestionsFor(session, 'git', 'git')
  assert.deepEqual(rows.map((r) => [r.type, r.label]), [['CMD', 'git']])
  await dropLine(session)

  await restartApp()
  session = await openSession(driver, 'nv-cb')
  await waitForShell(driver, session, 'restarted')
  await settled(driver)
  await (await waitFor(bulb, { what: 'the light bulb' })).click()
  const after = await waitFor(historySwitch, { what: 'the history switch' })
  assert.doesNotMatch(await after.getAttribute('class'), /n-switch--active/)
  await clickOutside()
  await focusTerminal(driver)
  const again = await suggestionsFor(session, 'git', 'git')
  assert.deepEqual(again.map((r) => [r.type, r.label]), [['CMD', 'git']])
  await dropLine(session)
})

test('a full-screen program shows no list; completion works again after it', async () => {
  await focusTerminal(driver)
  await run(driver, 'less /etc/passwd')
  await waitForLine(driver, session, /^root:/)
  await type(driver, 'g')
  await type(driver, 'j')
  await type(driver, 'k')
  await waitFor(() => driver.executeScript(`return window.__norvikTerminals.renderedSinceWrite(arguments[0])`, session), { what: 'the render' })
  assert.deepEqual(await menuRows(), [])
  await type(driver, 'q')
  await waitForPrompt(driver, session)
  await suggestionsFor(session, 'git co', 'commit')
  await dropLine(session)
})

/**
 * The centre of the cells [col, col + len) of screen row `row`, relative to the screen's centre
 * (where WebDriver's pointer origin is). The emulator keeps its input field on the cursor's cell,
 * one cell in size.
 */
async function cellOffset(row, col, len) {
  const m = await driver.executeScript(`
    const area = [...document.querySelectorAll('.terminal-area')].find((e) => e.offsetParent)
    const r = area.querySelector('.xterm-screen').getBoundingClientRect()
    const t = area.querySelector('.xterm-helper-textarea')
    return { width: r.width, height: r.height, cellHeight: parseFloat(t.style.height), cellWidth: parseFloat(t.style.width) }`)
  const x = (col + len / 2) * m.cellWidth - m.width / 2
  const y = (row + 0.5) * m.cellHeight - m.height / 2
  return { x: Math.round(x), y: Math.round(y) }
}

test('the selection toolbar copies and searches a word; the buffer search counts and finds nothing', async () => {
  await focusTerminal(driver)
  await run(driver, 'clear')
  await waitFor(async () => (await lines(driver, session, 40)).length === 1, { what: 'the cleared screen' })
  // printed at the screen's second row, first column
  await run(driver, `echo nv''pick`)
  await waitForLine(driver, session, /^nvpick$/)
  await waitForPrompt(driver, session)
  const screen = (await visible(driver, '.terminal-area .xterm-screen')).at(-1)
  const word = await cellOffset(1, 0, 6)
  const pickWord = async () => {
    await driver.actions().move({ origin: screen, x: word.x, y: word.y }).doubleClick().perform()
    return waitFor(async () => (await visible(driver, '.terminal-toolbar')).at(-1), { what: 'the toolbar' })
  }
  let bar = await pickWord()
  await settled(driver)
  await (await bar.findElement(By.css('.tool.copy'))).click()
  await waitFor(() => clipboard() === 'nvpick', { what: `the word on the clipboard (holds ${JSON.stringify(clipboard())})` })

  bar = await pickWord()
  await settled(driver)
  await (await bar.findElement(By.css('.tool.search'))).click()
  await waitFor(() => openedLines().length > 0, { what: 'the browser to be started' })
  assert.match(openedLines()[0], /^https:\/\/[^/]+\/search\?q=nvpick$/)

  await focusTerminal(driver)
  await run(driver, `printf '%s\\n' nv''twice nv''twice`)
  await waitForPrompt(driver, session)
  await readyForChord(driver, session)
  await chord(driver, [Key.CONTROL, Key.SHIFT], 'f')
  const field = await waitFor(async () => (await visible(driver, '.terminal-search .field input')).at(-1), { what: 'the search bar' })
  await waitFor(() => driver.executeScript(`return document.activeElement === arguments[0]`, field), { what: 'the search field focus' })
  const counter = () => driver.executeScript(`return document.querySelector('.terminal-search .counter')?.textContent.trim()`)
  await field.sendKeys('nvtwice')
  await waitFor(async () => /^\d\/2$/.test((await counter()) ?? ''), { what: `a counter ending "/2" (shows ${await counter()})` })
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  await field.sendKeys('nvmissing')
  await waitFor(async () => (await counter()) === '0个结果', { what: `"0个结果" (shows ${await counter()})` })
  await settled(driver)
  await (await driver.findElement(By.css('.terminal-search .close'))).click()
  await waitFor(async () => (await visible(driver, '.terminal-search')).length === 0, { what: 'the search bar to close' })
})

test('input broadcast over two tabs with the corner marks; a finished block copied from its frame', async () => {
  const first = session
  await showSessionList(driver)
  const second = await openSession(driver, 'nv-cb')
  await waitForShell(driver, second, 'second')
  await run(driver, 'clear')
  await waitFor(async () => (await lines(driver, second, 40)).length === 1, { what: 'the cleared screen' })

  const corners = () => driver.executeScript(`return document.querySelectorAll('.corner').length`)
  await readyForChord(driver, second)
  await chord(driver, [Key.CONTROL, Key.ALT, Key.SHIFT], 'i')
  await waitFor(async () => (await corners()) === 4, { what: 'four corner marks' })
  await run(driver, 'echo b1')
  await waitForLine(driver, second, /^b1$/)
  await waitForLine(driver, first, /^b1$/)
  await waitForPrompt(driver, second)
  await readyForChord(driver, second)
  await chord(driver, [Key.CONTROL, Key.ALT, Key.SHIFT], 'i')
  await waitFor(async () => (await corners()) === 0, { what: 'the marks gone' })

  // the block of "echo b1": its prompt row and its output row, the first two of the screen. It is
  // finished at the first render that shows the next prompt, and the frame follows the pointer's
  // moves, so the pointer moves once that render is done.
  await waitFor(() => driver.executeScript(`return window.__norvikTerminals.renderedSinceWrite(arguments[0])`, second), {
    what: 'the render of the prompt',
  })
  const screen = (await visible(driver, '.terminal-area .xterm-screen')).at(-1)
  const at = await cellOffset(1, 1, 1)
  await driver.actions().move({ origin: screen, x: at.x, y: at.y }).perform()
  const frame = await waitFor(async () => (await visible(driver, '.command-highlight')).at(-1), { what: 'the block frame' })
  const options = await frame.findElement(By.css('.block-options'))
  await driver.actions().move({ origin: options }).perform()
  await options.click()
  const copy = await shownWithText(driver, '.n-dropdown-option', '复制', { what: 'the option 复制' })
  await settled(driver)
  await copy.click()
  await waitMessage(driver, '已复制到剪贴板')
  const text = clipboard() ?? ''
  assert.match(text, /\$ echo b1\nb1$/, JSON.stringify(text))
})
