// The SFTP panel of an SSH tab against a real sshd: browsing a server directory, creating,
// renaming and removing entries, permissions and the chmod line, favourites, following the shell,
// drops, and the built-in editor. One app run for the whole file.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { chownSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, writeFileSync, existsSync } from 'node:fs'
import {
  Key,
  clickButton,
  createSshSession,
  openSession,
  run,
  settled,
  startSshd,
  startSignedInApp,
  stopSignedInApp,
  terminalFocused,
  visible,
  waitFor,
  waitForShell,
  waitMessage,
  messages,
  modalsGone,
  showSessionList,
} from './lib/session-helpers.mjs'
import { invoke } from './lib/harness.mjs'
import * as panel from './lib/file-panel.mjs'
import { assertLegible } from './lib/legibility.mjs'
import { encodePng } from './lib/png.mjs'
import { windowPicture } from './lib/x-picture.mjs'

let desktop
let driver
let sshd
let channelId
let root
const uid = Number(execFileSync('id', ['-u', 'nvtest'], { encoding: 'utf8' }).trim())

before(async () => {
  ;({ desktop, driver, peer: sshd } = await startSignedInApp((dir) => startSshd(path.join(dir, 'sshd'))))
  // The server is this machine: a directory of the test user's own.
  // In lower case: after the first tests, keys the driver sends arrive without Shift (an upper-case
  // letter or a "*" would arrive as another character), in a field and in the terminal alike.
  const made = mkdtempSync('/tmp/norvik-fm-e2e-')
  root = made.toLowerCase()
  renameSync(made, root)
  chownSync(root, uid, -1)
  for (const [name, content] of [
    ['notes.txt', 'hello'],
    ['app.LOG', 'log'],
    ['.hidden', 'h'],
  ]) {
    writeFileSync(path.join(root, name), content)
    chownSync(path.join(root, name), uid, -1)
  }
  mkdirSync(path.join(root, 'sub'))
  chownSync(path.join(root, 'sub'), uid, -1)

  await createSshSession(driver, { name: 'nv-files', port: sshd.port, user: sshd.user, password: sshd.password })
  channelId = await openSession(driver, 'nv-files')
  await waitForShell(driver, channelId)
})
after(async () => {
  await stopSignedInApp({ desktop, peer: sshd })
  if (root) rmSync(root, { recursive: true, force: true })
})

const rowNames = () =>
  driver.executeScript(`return [...document.querySelectorAll('[data-testid="fm-table"] tbody tr')].filter((r) => r.offsetParent).map((r) => r.querySelector('.fm-name, input')?.textContent?.trim() || r.querySelector('input')?.value)`)

async function rowsAre(expected, what) {
  await waitFor(async () => JSON.stringify(await rowNames()) === JSON.stringify(expected), {
    timeout: 20000,
    what: `${what}: rows ${JSON.stringify(expected)} (shown: ${JSON.stringify(await rowNames().catch(() => []))})`,
  })
}

// The panel's helpers, bound to this file's driver and server directory.
const element = (css, what) => panel.element(driver, css, what)
const panelReady = () => panel.panelReady(driver)
const goTo = (dir) => panel.goTo(driver, dir)
const rightClickRow = (name) => panel.rightClickRow(driver, root, name)
const menuItem = (label) => panel.menuItem(driver, label)
// Pictures of the window in the dark and the light theme for looking at, under /tmp; the dark
// theme is the one the tests run in.
const theme = (darkMode) => invoke(driver, 'plugin:event|emit', { event: 'app-theme-dark-mode', payload: { darkMode } })
async function shoot(name) {
  for (const dark of [true, false]) {
    assert.equal((await theme(dark)).ok, true)
    await settled(driver)
    writeFileSync(`/tmp/norvik-e2e-${name}-${dark ? 'dark' : 'light'}.png`, encodePng(windowPicture(desktop)))
  }
  await theme(true)
}

test('the SFTP tab lists a typed directory with directories first, and hides dotted names on request', async () => {
  await panel.openSftpTab(driver)
  await goTo(root)
  await rowsAre(['sub', '.hidden', 'app.LOG', 'notes.txt'], 'the typed directory')
  await waitMessage(driver, '已退出 跟随Shell')
  await assertLegible(driver, 'SSH footer, SFTP')

  await (await element('[data-action="more"]')).click()
  await menuItem('隐藏隐藏文件')
  await rowsAre(['sub', 'app.LOG', 'notes.txt'], 'dotted names hidden')
  await (await element('[data-action="more"]')).click()
  await menuItem('显示隐藏文件')
  await rowsAre(['sub', '.hidden', 'app.LOG', 'notes.txt'], 'dotted names shown')
})

test('creates, renames in place and removes, each reaching the server', async () => {
  await panelReady()
  await rightClickRow('sub')
  await menuItem('新建')
  await menuItem('新建文件夹')
  const field = await element('input[placeholder="输入名称"]', 'the name field')
  await field.sendKeys('made-here', Key.ENTER)
  await waitMessage(driver, '成功')
  await rowsAre(['made-here', 'sub', '.hidden', 'app.LOG', 'notes.txt'], 'the new folder')
  assert.ok(statSync(path.join(root, 'made-here')).isDirectory())

  await panelReady()
  await rightClickRow('notes.txt')
  await menuItem('重命名')
  const rename = await element('[data-testid="fm-rename"] input', 'the rename field')
  // The old name is erased key by key: the driver holds a chord's Control down over every key
  // after it in the same call, so Ctrl+A then Backspace could erase only the last word.
  await waitFor(() => driver.executeScript('return document.activeElement === arguments[0]', rename), { what: 'the rename field to take the focus' })
  const held = (await rename.getAttribute('value')) ?? ''
  await rename.sendKeys(Key.END, ...Array(held.length).fill(Key.BACK_SPACE))
  await rename.sendKeys('renamed.txt', Key.ENTER)
  await rowsAre(['made-here', 'sub', '.hidden', 'app.LOG', 'renamed.txt'], 'the renamed row')
  assert.equal(readFileSync(path.join(root, 'renamed.txt'), 'utf8'), 'hello')

  await rightClickRow('made-here')
  await menuItem('删除')
  await clickButton(driver, '确定')
  await rowsAre(['sub', '.hidden', 'app.LOG', 'renamed.txt'], 'after the removal')
  assert.ok(!existsSync(path.join(root, 'made-here')))
})

test('the name dialog asks for a name on leaving the field, and a refused create says "失败" and why', async () => {
  await panelReady()
  await rightClickRow('sub')
  await menuItem('新建')
  await menuItem('新建文件夹')
  const field = await element('input[placeholder="输入名称"]', 'the name field')
  await waitFor(() => driver.executeScript(`return !document.querySelector('[class*="-transition-enter-active"]')`), {
    what: 'the dialog to finish opening',
  })
  await field.click()
  await field.sendKeys(Key.TAB)
  const feedback = () =>
    driver.executeScript(`return document.querySelector('[data-testid="fm-name-dialog"] .n-form-item-feedback__line')?.textContent ?? null`)
  await waitFor(async () => (await feedback()) === '输入名称', { what: 'the rule "输入名称" under the field' })
  await shoot('fm-name-rule')
  // A folder of that name exists: the server refuses, the dialog stays open.
  await field.sendKeys('sub', Key.ENTER)
  await waitFor(async () => (await messages(driver)).some((m) => m.startsWith('失败') && m.length > 2), {
    what: 'the message "失败" with the reason',
  })
  const shown = (await messages(driver)).filter((m) => m.startsWith('失败'))
  assert.equal(shown.length, 1, JSON.stringify(shown))
  await clickButton(driver, '取消')
  await modalsGone(driver)
})

// Waits until the dialog shows the listed rights (owner rw-), then clicks each execute box once
// and waits for it to show as checked before the next click.
async function addExecuteForOwnerAndGroup() {
  await element('[data-testid="fm-permission-dialog"]', 'the permission dialog')
  // a click during the dialog's scale-up lands beside the box it aimed at
  await waitFor(() => driver.executeScript(`return !document.querySelector('[class*="-transition-enter-active"]')`), {
    what: 'the dialog to finish opening',
  })
  const checked = (cls, nth) =>
    driver.executeScript(
      `return !!document.querySelector('[data-testid="fm-permission-dialog"] [data-class="${cls}"] .n-checkbox:nth-child(${nth})')?.classList.contains('n-checkbox--checked')`,
    )
  await waitFor(async () => (await checked('owner', 1)) && (await checked('owner', 2)) && !(await checked('owner', 3)), {
    what: 'the listed rights in the dialog',
  })
  for (const cls of ['owner', 'group']) {
    await (await element(`[data-class="${cls}"] .n-checkbox:nth-child(3)`, `exec of ${cls}`)).click()
    await waitFor(() => checked(cls, 3), { what: `exec of ${cls} checked` })
  }
}

test('the permission dialog changes the mode and copies the chmod line', async () => {
  await panelReady()
  await rightClickRow('app.LOG')
  await menuItem('修改权限')
  // 644 as listed; add execute for the owner and the group
  await addExecuteForOwnerAndGroup()
  await (await element('[data-action="copy-chmod"]')).click()
  await waitMessage(driver, '权限命令复制成功')
  const clip = () => {
    try {
      return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: desktop.env, encoding: 'utf8', timeout: 5000 })
    } catch {
      return null
    }
  }
  await waitFor(() => clip() === `chmod 754 '${path.join(root, 'app.LOG')}'`, { what: 'the chmod line on the clipboard' })

  await rightClickRow('app.LOG')
  await menuItem('修改权限')
  await addExecuteForOwnerAndGroup()
  await (await element('[data-action="save-permissions"]')).click()
  await waitMessage(driver, '权限修改成功')
  assert.equal(statSync(path.join(root, 'app.LOG')).mode & 0o777, 0o754)
  await waitFor(
    () => driver.executeScript(`return document.querySelector('tr[data-path="${path.join(root, 'app.LOG')}"] .fm-perm')?.textContent === 'rwxr-xr--'`),
    { what: 'the new rights in the row' },
  )
})

test('a favourite gets its star, and a dropped file is refused', async () => {
  await panelReady()
  await rightClickRow('renamed.txt')
  await menuItem('收藏')
  await waitMessage(driver, '添加收藏成功')
  await element(`tr[data-path="${path.join(root, 'renamed.txt')}"] [data-testid="fm-star"]`, 'the star')

  const table = await element('.fm-table-wrap')
  await driver.executeScript(
    `const dt = new DataTransfer(); arguments[0].dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }))`,
    table,
  )
  await waitMessage(driver, '文件拖动上传已被禁用')
})

const crumbTexts = () =>
  driver.executeScript(`return [...document.querySelectorAll('[data-testid="fm-crumbs"] [data-crumb]')].map((b) => b.textContent.trim())`)
const disabled = (action) => driver.executeScript(`return document.querySelector('[data-action="${action}"]')?.disabled === true`)

test('crumbs, up, back and forward move through the server, with "此电脑" for the root', async () => {
  await goTo(path.join(root, 'sub'))
  await rowsAre([], 'the empty subdirectory')
  await waitFor(async () => JSON.stringify(await crumbTexts()) === JSON.stringify(['此电脑', ...path.join(root, 'sub').split('/').slice(1)]), {
    what: 'a crumb per component',
  })
  await panelReady()
  await (await element('[data-action="up"]')).click()
  await rowsAre(['sub', '.hidden', 'app.LOG', 'renamed.txt'], 'up one level')
  await panelReady()
  await (await element('[data-action="back"]')).click()
  await rowsAre([], 'back in the subdirectory')
  await panelReady()
  await (await element('[data-action="forward"]')).click()
  await rowsAre(['sub', '.hidden', 'app.LOG', 'renamed.txt'], 'forward again')
  await waitFor(() => disabled('forward'), { what: 'forward to be disabled at the end' })

  await goTo('/')
  await waitFor(async () => JSON.stringify(await crumbTexts()) === JSON.stringify(['此电脑']), { what: 'only 此电脑 at the root' })
  await waitFor(() => disabled('up'), { what: 'up to be disabled at the root' })
  await goTo(root)
  await rowsAre(['sub', '.hidden', 'app.LOG', 'renamed.txt'], 'the server directory again')
})

test('a search matches whole names, case-sensitive until the case button is on', async () => {
  await panelReady()
  const field = await element('[data-testid="fm-search"] input', 'the search field')
  await field.sendKeys('app.log', Key.ENTER)
  await element('[data-testid="fm-search-dir"]', 'the search line')
  await rowsAre([], 'no lower-case match')
  await panelReady()
  await (await element('[data-action="ignore-case"]')).click()
  await waitFor(() => driver.executeScript(`return document.querySelector('[data-action="ignore-case"]').classList.contains('n-button--info-type')`), {
    what: 'the case button to show that case is ignored',
  })
  await field.sendKeys(Key.ENTER)
  await rowsAre(['app.LOG'], 'the match with case ignored')
  await panelReady()
  await (await element('[data-action="end-search"]')).click()
  await rowsAre(['sub', '.hidden', 'app.LOG', 'renamed.txt'], 'the listing after the search')
})

test('following the shell lists the directory it reports, and leaving it stops following', async () => {
  await goTo(path.join(root, 'sub'))
  await rowsAre([], 'a directory other than the shell\'s')
  // The footer lies over the lower part of the terminal: click near its top.
  const screen = (await visible(driver, '.terminal-area .xterm-screen')).at(-1)
  const rect = await screen.getRect()
  await driver.actions().move({ origin: screen, x: Math.round(20 - rect.width / 2), y: Math.round(10 - rect.height / 2) }).click().perform()
  await terminalFocused(driver, channelId)
  // "CurrentDir" written with octal escapes for its capitals (see the note on the lower-case root).
  await run(driver, `printf '\\033]1337;\\103urrent\\104ir=${root}\\007'`)
  // The click into the terminal folded the floating footer away: the panel comes back where it was.
  await panel.openSftpTab(driver)
  await rowsAre([], 'the panel back in its directory')
  await panelReady()
  await (await element('[data-action="follow"]')).click()
  await rowsAre(['sub', '.hidden', 'app.LOG', 'renamed.txt'], "the shell's directory")
  assert.ok(await driver.executeScript(`return document.querySelector('[data-action="follow"]').classList.contains('active')`))

  await panelReady()
  const sub = await element(`[data-testid="fm-table"] tr[data-path="${path.join(root, 'sub')}"] td.col-name`, 'the row sub')
  await driver.actions().doubleClick(sub).perform()
  await waitMessage(driver, '已退出 跟随Shell')
  await rowsAre([], 'the subdirectory')
  assert.ok(!(await driver.executeScript(`return document.querySelector('[data-action="follow"]').classList.contains('active')`)))
})

// Last: it changes the saved password, which later logins would need.
test('a panel whose own login fails ends its loading with the reason', async () => {
  const list = await invoke(driver, 'session_list', { dto: { type: 0 } })
  const session = (list.value ?? []).find((r) => r.sessionName === 'nv-files')
  assert.ok(session, 'the saved session')
  assert.equal((await invoke(driver, 'ssh_change_pwd', { sessionId: session.sessionId, pwd: 'not-the-password' })).ok, true)
  // The second tab reuses the first tab's connection; its panel logs in on its own.
  await showSessionList(driver)
  const second = await openSession(driver, 'nv-files')
  await waitForShell(driver, second)
  await panel.openSftpTab(driver)
  await waitMessage(driver, '验证失败：用户名或密码错误', 30000)
  await waitFor(() => driver.executeScript(`return [...document.querySelectorAll('[data-testid="file-manager"]')].filter((p) => p.offsetParent).every((p) => !p.querySelector('.n-spin-body'))`), {
    what: 'the spinner to end',
  })
  await shoot('fm-open-failed')
})
