// How screens are laid out, measured in the real window: row actions on the row's middle, a dialog
// that stays put while its tabs change, labels and right edges that line up, tables whose cells
// keep to one line and whose hidden columns are reached by a scroll bar that shows. One app run
// against a real sshd.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { clickFooterTab, shownWithText } from './lib/by-text.mjs'
import {
  choose,
  clickButton,
  createSshSession,
  modalsGone,
  openSession,
  pageShown,
  sessionRow,
  settingsSection,
  settled,
  showSessionList,
  startSignedInApp,
  startSshd,
  stopSignedInApp,
  visible,
  waitFor,
  waitForShell,
} from './lib/session-helpers.mjs'

let app
let driver
const SESSION = 'nv-alignment'

before(async () => {
  app = await startSignedInApp((root) => startSshd(path.join(root, 'sshd')))
  driver = app.driver
  const sshd = app.peer
  await createSshSession(driver, { name: SESSION, port: sshd.port, user: sshd.user, password: sshd.password })
})

after(async () => {
  if (app) await stopSignedInApp(app)
})

const js = (code, ...args) => driver.executeScript(code, ...args)
const near = (a, b, what, tolerance = 1) => assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a} against ${b}`)

test('the row actions of the session list stand on the middle of the row, as its texts do', async () => {
  await sessionRow(driver, SESSION)
  await settled(driver)
  const row = await js(
    `const row = [...document.querySelectorAll('.page-session tbody tr')].find((r) => r.children[1]?.textContent.trim() === arguments[0])
     const middle = (b) => (b.top + b.bottom) / 2
     // the address: one line of text, drawn where the cell puts its content
     const text = document.createRange()
     text.selectNodeContents(row.children[2].querySelector('.address-cell').firstChild)
     return { text: middle(text.getBoundingClientRect()), icons: [...row.querySelectorAll('.row-actions svg')].map((s) => middle(s.getBoundingClientRect())) }`,
    SESSION,
  )
  assert.equal(row.icons.length, 3, 'copy, edit and delete')
  for (const [i, icon] of row.icons.entries()) near(icon, row.text, `the middle of icon ${i + 1} against the address text`)
})

test('the session dialog keeps its top while its tabs change, and a tab of left labels starts its fields at one x', async () => {
  await clickButton(driver, '新会话')
  await waitFor(async () => (await visible(driver, '.n-modal input[placeholder="输入主机名称"]')).length > 0, { what: 'the session form' })
  const where = () =>
    js(`const m = document.querySelector('.n-modal')
        return { top: m.getBoundingClientRect().top, tabs: m.querySelector('.base-right .n-tabs-nav').getBoundingClientRect().top }`)
  // each label's width and the x its field starts at, in the tab shown
  const columns = () =>
    js(`const pane = [...document.querySelectorAll('.n-modal .base-right .n-tab-pane')].find((p) => p.offsetParent)
        return [...pane.querySelectorAll('.n-form-item')].filter((f) => f.offsetParent).map((f) => ({
          label: f.querySelector('.n-form-item-label').textContent.trim(),
          width: f.querySelector('.n-form-item-label').getBoundingClientRect().width,
          field: f.querySelector('.n-form-item-blank').getBoundingClientRect().left,
        }))`)
  const openTab = async (name) => {
    const tab = await shownWithText(driver, '.n-modal .base-right .n-tabs-tab', name)
    await settled(driver)
    await tab.click()
    await waitFor(async () => (await tab.getAttribute('class')).includes('n-tabs-tab--active'), { what: `the tab ${name}` })
    await settled(driver)
  }
  const oneColumn = (items, what) => {
    assert.ok(items.length > 1, `${what} has labelled fields`)
    for (const item of items) {
      near(item.width, items[0].width, `${what}: the label "${item.label}" against "${items[0].label}"`)
      near(item.field, items[0].field, `${what}: the field of "${item.label}" against that of "${items[0].label}"`)
    }
  }

  try {
    await settled(driver)
    const first = await where()
    const heights = new Set()
    for (const name of ['高级设置', '登录脚本', '基本']) {
      await openTab(name)
      const now = await where()
      near(now.top, first.top, `the dialog's top on ${name}`)
      near(now.tabs, first.tabs, `the tab row on ${name}`)
      heights.add(await js(`return Math.round(document.querySelector('.n-modal').getBoundingClientRect().height)`))
      if (name === '高级设置') oneColumn(await columns(), 'SSH, 高级设置')
    }
    assert.ok(heights.size > 1, 'the tabs differ in height, so a centred dialog would move')

    await choose(driver, '.n-modal .base-left .n-base-selection', 'Rdp', 0)
    await settled(driver)
    await openTab('高级')
    near((await where()).top, first.top, `the dialog's top on RDP, 高级`)
    oneColumn(await columns(), 'RDP, 高级')
  } finally {
    // closed whatever was found, so that the pages after it are reached
    const [close] = await visible(driver, '.n-modal .n-dialog__close')
    await settled(driver)
    await close.click()
    await modalsGone(driver)
  }
})

test('on the settings pages the controls of a section end at one right edge', async () => {
  await settingsSection(driver, '应用')
  await waitFor(() => js(`return !!document.querySelector('.page-setting .app-setting .setting-row .control button')`), { what: 'the application section' })
  await settled(driver)
  const app = await js(
    `const right = (e) => e.getBoundingClientRect().right
     return { links: [...document.querySelectorAll('.app-setting .links button')].map(right),
              rows: [...document.querySelectorAll('.app-setting .setting-row .control')].filter((c) => c.offsetParent).map((c) => right(c.lastElementChild ?? c)) }`,
  )
  assert.equal(app.links.length, 3)
  assert.ok(app.rows.length > 0)
  for (const link of app.links) near(link, app.rows[0], 'a link button against the rows below')

  await settingsSection(driver, '终端')
  await waitFor(() => js(`return !!document.querySelector('.page-setting .terminal-setting .n-input-number input')?.value`), {
    what: 'the terminal section',
  })
  await settled(driver)
  const terminal = await js(
    `const box = (e) => e.getBoundingClientRect()
     const font = document.querySelector('.terminal-setting .pair .n-select')
     const numbers = [...document.querySelectorAll('.terminal-setting .setting-row .control .n-input-number')].map(box)
     return { font: { right: box(font).right, width: box(font).width }, numbers: numbers.map((b) => ({ right: b.right, width: b.width })) }`,
  )
  assert.ok(terminal.numbers.length > 2)
  near(terminal.font.right, terminal.numbers[0].right, 'the font select against the number inputs')
  near(terminal.font.width, terminal.numbers[0].width, 'the font select against the number input under it')
})

test('the highlight rules keep their header and patterns on one line, patterns in the terminal face and whole on hover', async () => {
  await settingsSection(driver, '高亮')
  await waitFor(() => js(`return document.querySelectorAll('.page-setting .highlight-editor tbody td').length > 0`), { what: 'the rules' })
  await settled(driver)
  // the lines a text is drawn on: the tops of the boxes of its characters
  const lines = await js(
    `const linesOf = (el) => {
       const tops = new Set()
       const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
       for (let node = walk.nextNode(); node; node = walk.nextNode()) {
         if (!node.textContent.trim()) continue
         const r = document.createRange()
         r.selectNodeContents(node)
         for (const b of r.getClientRects()) tops.add(Math.round(b.top))
       }
       return tops.size
     }
     const header = [...document.querySelectorAll('.highlight-editor th')].map((th) => [th.textContent.trim(), linesOf(th)])
     const patterns = [...document.querySelectorAll('.highlight-editor td.pattern')].map((td) => [td.textContent.trim(), linesOf(td), getComputedStyle(td).fontFamily])
     const unquoted = (family) => family.replace(/["']/g, '').trim()
     return {
       header,
       patterns: patterns.map(([text, count, family]) => [text, count, unquoted(family)]),
       terminalFace: unquoted(getComputedStyle(document.documentElement).getPropertyValue('--norvik-terminal-font-family')),
       // the terminal's own face has come in for them, before any terminal was opened
       loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => unquoted(f.family)),
     }`,
  )
  for (const [title, count] of lines.header) assert.equal(count, 1, `the header "${title}" on one line`)
  assert.ok(lines.patterns.length > 0)
  for (const [pattern, count, face] of lines.patterns) {
    assert.equal(count, 1, `the pattern ${pattern} on one line`)
    assert.equal(face, lines.terminalFace, `the pattern ${pattern} in the terminal's face`)
  }
  assert.ok(lines.loaded.includes(lines.terminalFace.split(',')[0]), `the face ${lines.terminalFace} is loaded: ${lines.loaded}`)

  // a pattern cut at the column's edge shows whole in a tooltip while the pointer rests on it
  const cut = await waitFor(
    async () => {
      for (const cell of await visible(driver, '.highlight-editor td.pattern .n-ellipsis')) {
        if (await js(`return arguments[0].scrollWidth > arguments[0].clientWidth`, cell)) return cell
      }
      return null
    },
    { what: 'a pattern wider than its column' },
  )
  await driver.actions().move({ origin: cut }).perform()
  await waitFor(
    () =>
      js(
        `const whole = arguments[0].textContent.trim()
         return [...document.querySelectorAll('.n-tooltip')].some((t) => t.getClientRects().length > 0 && t.textContent.trim() === whole)`,
        cut,
      ),
    { what: 'the whole pattern in a tooltip' },
  )
  await driver.actions().move({ x: 5, y: 5 }).perform()
})

test('the shortcut and environment forms draw one size of 保存 and an 排序 field as wide as the others', async () => {
  const measured = {}
  for (const [route, root] of [['/norvik/shortcut-cmd', '.page-shortcut-cmd'], ['/norvik/env', '.page-env']]) {
    await js(`history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'))`, route)
    await pageShown(driver, root)
    measured[root] = await js(
      `const page = document.querySelector(arguments[0])
       const size = (e) => { const b = e.getBoundingClientRect(); return { width: b.width, height: b.height } }
       return {
         save: [...page.querySelectorAll('.form button')].filter((b) => b.textContent.trim() === '保存').map(size),
         fields: [...page.querySelectorAll('.form .n-form-item')].map((f) => [f.querySelector('.n-form-item-label').textContent.trim(), size(f.querySelector('.n-form-item-blank > *')).width]),
       }`,
      root,
    )
  }
  for (const [root, { save, fields }] of Object.entries(measured)) {
    assert.equal(save.length, 1, `${root} has one 保存`)
    const order = fields.find(([label]) => label === '排序')
    assert.ok(order, `${root} has 排序`)
    for (const [label, width] of fields) near(width, fields[0][1], `${root}: the field ${label} against ${fields[0][0]}`)
  }
  const [shortcut, env] = [measured['.page-shortcut-cmd'].save[0], measured['.page-env'].save[0]]
  near(shortcut.width, env.width, '保存 on the two pages, width')
  near(shortcut.height, env.height, '保存 on the two pages, height')
})

test('the login table, wider than the footer, shows its scroll bar and scrolls to its last column', async () => {
  await showSessionList(driver)
  await pageShown(driver, '.page-session')
  const channel = await openSession(driver, SESSION)
  await waitForShell(driver, channel)
  await clickFooterTab(driver, '登录日志')
  await waitFor(() => js(`return [...document.querySelectorAll('.user-login-info tbody tr.n-data-table-tr')].some((r) => r.offsetParent)`), {
    timeout: 20000,
    what: 'the logins',
  })
  await settled(driver)
  const table = () =>
    js(`const root = document.querySelector('.user-login-info')
        const body = root.querySelector('.n-data-table-base-table-body').getBoundingClientRect()
        const last = [...root.querySelectorAll('th')].at(-1)
        const bar = root.querySelector('.n-scrollbar-rail--horizontal .n-scrollbar-rail__scrollbar')
        const lines = [...root.querySelectorAll('tbody tr.n-data-table-tr')].map((r) => r.getBoundingClientRect().height)
        return {
          left: body.left, right: body.right,
          last: { title: last.textContent.trim(), left: last.getBoundingClientRect().left, right: last.getBoundingClientRect().right },
          bar: bar && { width: bar.getBoundingClientRect().width, opacity: Number(getComputedStyle(bar).opacity) },
          rows: lines,
        }`)
  const atRest = await table()
  assert.equal(atRest.last.title, '会话类型')
  assert.ok(atRest.last.right > atRest.right, 'the last column starts out of sight')
  assert.ok(atRest.bar && atRest.bar.width > 0 && atRest.bar.opacity === 1, `the horizontal bar is drawn at rest: ${JSON.stringify(atRest.bar)}`)
  for (const height of atRest.rows) near(height, atRest.rows[0], 'every row of one line')

  // the user drags the bar to the end of its rail
  const [bar] = await visible(driver, '.user-login-info .n-scrollbar-rail--horizontal .n-scrollbar-rail__scrollbar')
  const travel = Math.ceil(atRest.right - atRest.left - atRest.bar.width)
  await driver.actions().move({ origin: bar }).press().move({ origin: bar, x: travel, y: 0 }).release().perform()
  const scrolled = await waitFor(
    async () => {
      const now = await table()
      return now.last.right <= now.right + 1 ? now : null
    },
    { what: 'the last column in sight' },
  )
  assert.ok(scrolled.last.left >= scrolled.left, JSON.stringify(scrolled.last))
})
