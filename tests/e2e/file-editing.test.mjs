// Editing remote files from the SFTP panel against a real sshd: in a local program (a recording
// handler installed as the desktop's default for text files) whose in-place and rename saves both
// reach the server, and in the built-in editor window. Closing the tab removes the local copies,
// and the editor then saves into a panel that is gone. One app run for the whole file.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import {
  By,
  Key,
  chord,
  createSshSession,
  openSession,
  settled,
  startSshd,
  startSignedInApp,
  stopSignedInApp,
  tabTitles,
  waitFor,
  waitForShell,
  waitMessage,
} from './lib/session-helpers.mjs'
import * as panel from './lib/file-panel.mjs'
import { assertLegible } from './lib/legibility.mjs'

let desktop
let driver
let sshd
let channelId
let root
let openedLog
let mainHandle
const uid = Number(execFileSync('id', ['-u', 'nvtest'], { encoding: 'utf8' }).trim())
const BOM = '\uFEFF'

// The desktop's default program for text files, in this run's own XDG folders: it records the
// path it was given and returns.
function installRecordingHandler(dir) {
  openedLog = path.join(dir, 'opened.txt')
  const script = path.join(dir, 'record-open.sh')
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLog}'\n`)
  chmodSync(script, 0o755)
  const apps = path.join(dir, 'data', 'applications')
  mkdirSync(apps, { recursive: true })
  writeFileSync(
    path.join(apps, 'norvik-test-editor.desktop'),
    `[Desktop Entry]\nType=Application\nName=Norvik test editor\nExec=${script} %f\nMimeType=text/plain;\nNoDisplay=true\n`,
  )
  const defaults = '[Default Applications]\ntext/plain=norvik-test-editor.desktop\n'
  writeFileSync(path.join(apps, 'mimeapps.list'), defaults)
  mkdirSync(path.join(dir, 'config'), { recursive: true })
  writeFileSync(path.join(dir, 'config', 'mimeapps.list'), defaults)
}

before(async () => {
  ;({ desktop, driver, peer: sshd } = await startSignedInApp((dir) => {
    installRecordingHandler(dir)
    return startSshd(path.join(dir, 'sshd'))
  }))
  mainHandle = await driver.getWindowHandle()
  root = mkdtempSync('/tmp/norvik-edit-e2e-')
  chownSync(root, uid, -1)
  for (const [name, content] of [
    ['notes.txt', 'original'],
    ['a b&#.txt', `${BOM}line one\r\nline two\r\n`],
  ]) {
    writeFileSync(path.join(root, name), content)
    chownSync(path.join(root, name), uid, -1)
  }
  await createSshSession(driver, { name: 'nv-edit', port: sshd.port, user: sshd.user, password: sshd.password })
  channelId = await openSession(driver, 'nv-edit')
  await waitForShell(driver, channelId)
})
after(async () => {
  await stopSignedInApp({ desktop, peer: sshd })
  if (root) rmSync(root, { recursive: true, force: true })
})

const element = (css, what) => panel.element(driver, css, what)
const panelReady = () => panel.panelReady(driver)
const rightClickRow = (name) => panel.rightClickRow(driver, root, name)
const menuItem = (label) => panel.menuItem(driver, label)

const serverHolds = (name, content) =>
  waitFor(() => readFileSync(path.join(root, name), 'utf8') === content, {
    timeout: 15000,
    what: `${name} on the server to hold ${JSON.stringify(content)} (holds ${JSON.stringify(readFileSync(path.join(root, name), 'utf8'))})`,
  })

let localCopy

test('"本地编辑器打开" hands a copy to the desktop program, and saves in place and by rename reach the server', async () => {
  await panel.openSftpTab(driver)
  await panel.goTo(driver, root)
  await element(`tr[data-path="${path.join(root, 'notes.txt')}"]`, 'the listing of the server directory')
  await panelReady()

  await rightClickRow('notes.txt')
  await menuItem('本地编辑器打开')
  localCopy = await waitFor(() => (existsSync(openedLog) ? readFileSync(openedLog, 'utf8').trim() : ''), {
    timeout: 20000,
    what: 'the desktop program to be started with the copy',
  })
  assert.equal(path.basename(localCopy), 'notes.txt')
  assert.match(path.basename(path.dirname(localCopy)), new RegExp(`^watch-${channelId}-\\d{14}-[0-9a-f]{32}$`))
  assert.equal(readFileSync(localCopy, 'utf8'), 'original')

  writeFileSync(localCopy, 'saved in place')
  await serverHolds('notes.txt', 'saved in place')
  writeFileSync(localCopy + '.new', 'saved by rename')
  renameSync(localCopy + '.new', localCopy)
  await serverHolds('notes.txt', 'saved by rename')
})

let editorHandle

test('the built-in editor saves with Ctrl+S, keeping the BOM and the line ends', async () => {
  await driver.switchTo().window(mainHandle)
  await panelReady()
  const before = await driver.getAllWindowHandles()
  await rightClickRow('a b&#.txt')
  await menuItem('内置编辑器打开')
  editorHandle = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => !before.includes(h)), {
    timeout: 20000,
    what: 'the editor window',
  })
  await driver.switchTo().window(editorHandle)
  await waitFor(() => driver.executeScript(`return document.querySelector('.monaco-editor .view-lines')?.innerText.replace(/\u00a0/g, ' ').includes('line two')`), {
    timeout: 30000,
    what: 'the file in the editor',
  })
  await settled(driver, 'the editor to settle')
  await assertLegible(driver, 'file editor window')
  await (await element('.monaco-editor .view-lines')).click()
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys('edited ').perform()
  await waitFor(() => driver.executeScript(`return document.querySelector('.monaco-editor .view-lines')?.innerText.replace(/\u00a0/g, ' ').includes('edited line one')`), {
    what: 'the typed text',
  })
  await chord(driver, [Key.CONTROL], 's')
  await waitMessage(driver, '更新成功')
  await serverHolds('a b&#.txt', `${BOM}edited line one\r\nline two\r\n`)

  // The same path again brings the same window forward: one window per path.
  await driver.switchTo().window(mainHandle)
  await rightClickRow('a b&#.txt')
  await menuItem('内置编辑器打开')
  await settled(driver)
  assert.equal((await driver.getAllWindowHandles()).length, before.length + 1)
})

test('closing the tab removes the local copy, and the editor then saves into no panel', async () => {
  await driver.switchTo().window(mainHandle)
  // The tab's own menu: the footer panel lies over the terminal.
  await settled(driver, 'the tab list to settle')
  const index = (await tabTitles(driver)).indexOf('nv-edit')
  assert.ok(index > 0, 'the terminal tab is open')
  await driver.actions().contextClick((await driver.findElements(By.css('.global-side-tab .tab-item')))[index]).perform()
  await menuItem('关闭')
  await waitFor(async () => !(await tabTitles(driver)).includes('nv-edit'), { what: 'the tab to close' })
  await waitFor(() => !existsSync(path.dirname(localCopy)), { timeout: 15000, what: 'the copy directory to go' })

  await driver.switchTo().window(editorHandle)
  await (await element('.monaco-editor .view-lines')).click()
  await driver.actions().sendKeys('x').perform()
  await chord(driver, [Key.CONTROL], 's')
  await waitMessage(driver, 'SFTP通道不存在')
  await driver.switchTo().window(mainHandle)
})
