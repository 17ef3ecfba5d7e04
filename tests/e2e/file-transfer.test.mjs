// Transfers of the SFTP panel against real sshd instances: uploads of files and folders, downloads
// under a free name, packing and unpacking on the server, a paste within the panel and one from a
// tab of the first server into a tab of the second, each followed in the title bar's transfer
// list. The file chooser is answered through the automation accessor. One app run for the file.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { By, createSshSession, currentChannelId, openSession, settled, visible, showSessionList, startSshd, startSignedInApp, stopSignedInApp, waitFor, waitForShell } from './lib/session-helpers.mjs'
import { transferPanel } from './lib/transfer-panel.mjs'

let desktop
let driver
let sshd
let root
let otherRoot
let local
let panel
const uid = Number(execFileSync('id', ['-u', 'nvtest'], { encoding: 'utf8' }).trim())

function serverFile(rel, content) {
  const file = path.join(root, rel)
  writeFileSync(file, content)
  chownSync(file, uid, -1)
}
function serverDir(rel) {
  mkdirSync(path.join(root, rel), { recursive: true })
  chownSync(path.join(root, rel), uid, -1)
}

// The first server on 127.0.0.1 and a second one on 127.0.0.2, stopped together.
function startServers(dir) {
  const first = startSshd(path.join(dir, 'sshd'))
  try {
    const second = startSshd(path.join(dir, 'sshd2'), ['--listen', '127.0.0.2'])
    return {
      ...first,
      secondPort: second.port,
      stop: () => {
        try {
          second.stop()
        } finally {
          first.stop()
        }
      },
    }
  } catch (e) {
    first.stop()
    throw e
  }
}

before(async () => {
  ;({ desktop, driver, peer: sshd } = await startSignedInApp(startServers))
  // The server is this machine: a directory of the test user's own, and a local one of the app's.
  root = mkdtempSync('/tmp/norvik-ft-e2e-')
  chownSync(root, uid, -1)
  serverFile('report.txt', 'server report')
  serverDir('site/css')
  serverFile('site/index.html', '<p>hi</p>')
  serverFile('site/css/a.css', 'a{}')
  serverFile('site/.env', 'SECRET=1')
  serverDir('inbox')
  // The second server's directory (both servers are this machine). Its name has no capitals: once
  // the earlier steps have right-clicked, WebKitWebDriver types capitals into the path field in
  // lower case, and a mixed-case name would list as "No such file".
  otherRoot = `/tmp/norvik-ft-e2e2-${randomBytes(6).toString('hex')}`
  mkdirSync(otherRoot, { mode: 0o700 })
  chownSync(otherRoot, uid, -1)

  local = mkdtempSync('/tmp/norvik-ft-local-')
  writeFileSync(path.join(local, 'one.txt'), 'first upload')
  writeFileSync(path.join(local, 'two.bin'), Buffer.alloc(300000, 7))
  mkdirSync(path.join(local, 'tree/deep/er'), { recursive: true })
  writeFileSync(path.join(local, 'tree/top.txt'), 'top')
  writeFileSync(path.join(local, 'tree/deep/er/leaf.txt'), 'leaf')
  writeFileSync(path.join(local, 'tree/.dot'), 'dot')
  mkdirSync(path.join(local, 'save'))
  writeFileSync(path.join(local, 'save/report.txt'), 'local copy')

  await createSshSession(driver, { name: 'nv-transfer', port: sshd.port, user: sshd.user, password: sshd.password })
  await createSshSession(driver, { name: 'nv-second', host: '127.0.0.2', port: sshd.secondPort, user: sshd.user, password: sshd.password })
  const channelId = await openSession(driver, 'nv-transfer')
  await waitForShell(driver, channelId)
  panel = transferPanel(driver)
  await panel.openSftpTab()
  await panel.goTo(root)
  await panel.rowsAre(['inbox', 'site', 'report.txt'], 'the server directory')
})
after(async () => {
  await stopSignedInApp({ desktop, peer: sshd })
  for (const dir of [root, otherRoot, local]) if (dir) rmSync(dir, { recursive: true, force: true })
})

test('uploads two files and a nested folder; the listing refreshes by itself', async () => {
  await panel.panelReady()
  await panel.answerNextDialog([path.join(local, 'one.txt'), path.join(local, 'two.bin')])
  await (await panel.element('[data-action="upload"]')).click()
  await panel.menuItem('上传文件')
  await panel.openTransferList()
  await panel.transferShows('one.txt', '上传完成', 'the first file')
  await panel.transferShows('two.bin', '上传完成', 'the second file')
  await panel.rowsAre(['inbox', 'site', 'one.txt', 'report.txt', 'two.bin'], 'the uploaded files listed')
  assert.equal(readFileSync(path.join(root, 'one.txt'), 'utf8'), 'first upload')
  assert.deepEqual(readFileSync(path.join(root, 'two.bin')), Buffer.alloc(300000, 7))

  await panel.panelReady()
  await panel.answerNextDialog([path.join(local, 'tree')])
  await (await panel.element('[data-action="upload"]')).click()
  await panel.menuItem('上传文件夹')
  await panel.openTransferList()
  await panel.transferShows('tree', '上传完成', 'the folder')
  await panel.rowsAre(['inbox', 'site', 'tree', 'one.txt', 'report.txt', 'two.bin'], 'the uploaded folder listed')
  assert.equal(readFileSync(path.join(root, 'tree/deep/er/leaf.txt'), 'utf8'), 'leaf')
  assert.equal(readFileSync(path.join(root, 'tree/.dot'), 'utf8'), 'dot')
  assert.ok(!existsSync(path.join(root, 'tree/tree.tar.gz')), 'no archive left on the server')
})

test('downloads a file under a free name and a folder whole', async () => {
  await panel.panelReady()
  await panel.answerNextDialog(path.join(local, 'save'))
  await panel.rightClickRow(root, 'report.txt')
  await panel.menuItem('下载')
  await panel.openTransferList()
  await panel.transferShows('report(1).txt', '下载完成', 'the file download')
  assert.equal(readFileSync(path.join(local, 'save/report(1).txt'), 'utf8'), 'server report')
  assert.equal(readFileSync(path.join(local, 'save/report.txt'), 'utf8'), 'local copy', 'the local file kept')
  assert.ok((await panel.transferRows()).find((r) => r.name.startsWith('report(1).txt')).folderButton, 'the folder button')

  await panel.panelReady()
  await panel.answerNextDialog(path.join(local, 'save'))
  await panel.rightClickRow(root, 'site')
  await panel.menuItem('下载')
  await panel.openTransferList()
  await panel.transferShows('site', '下载完成', 'the folder download')
  assert.equal(readFileSync(path.join(local, 'save/site/css/a.css'), 'utf8'), 'a{}')
  assert.equal(readFileSync(path.join(local, 'save/site/.env'), 'utf8'), 'SECRET=1')
  assert.ok(!existsSync(path.join(root, 'site.tar.gz')), 'no archive left on the server')
})

test('packs a folder, and unpacks it again after it was removed', async () => {
  await panel.panelReady()
  await panel.rightClickRow(root, 'site')
  await panel.menuItem('压缩')
  await waitFor(() => existsSync(path.join(root, 'site.tar.gz')), { timeout: 30000, what: 'the archive on the server' })
  await panel.rowsAre(['inbox', 'site', 'tree', 'one.txt', 'report.txt', 'site.tar.gz', 'two.bin'], 'the archive listed')

  rmSync(path.join(root, 'site'), { recursive: true })
  await panel.panelReady()
  await (await panel.element('[data-action="refresh"]')).click()
  await panel.rowsAre(['inbox', 'tree', 'one.txt', 'report.txt', 'site.tar.gz', 'two.bin'], 'the folder gone')
  await panel.panelReady()
  await panel.rightClickRow(root, 'site.tar.gz')
  await panel.menuItem('解压')
  await panel.rowsAre(['inbox', 'site', 'tree', 'one.txt', 'report.txt', 'site.tar.gz', 'two.bin'], 'the folder back')
  assert.equal(readFileSync(path.join(root, 'site/index.html'), 'utf8'), '<p>hi</p>')
  assert.ok(statSync(path.join(root, 'site/css')).isDirectory())
})

test('copies an entry and pastes it into another directory of the same panel', async () => {
  await panel.panelReady()
  await panel.rightClickRow(root, 'report.txt')
  await panel.menuItem('复制')
  await panel.enter(root, 'inbox')
  await panel.rowsAre([], 'the empty inbox')
  await panel.rightClickListing()
  await panel.menuItem('粘贴')
  await panel.openTransferList()
  await panel.transferShows('report.txt', '文件粘贴成功', 'the paste')
  await panel.rowsAre(['report.txt'], 'the pasted file listed')
  assert.equal(readFileSync(path.join(root, 'inbox/report.txt'), 'utf8'), 'server report')
})

async function copyRow(dir, name) {
  await panel.panelReady()
  await panel.rightClickRow(dir, name)
  await panel.menuItem('复制')
}

// The side tabs: 0 the session list, 1 the first server's terminal, 2 the second's. A terminal
// shown again opens its SFTP tab anew when its panel is not on screen.
async function showTab(index) {
  const tab = (await driver.findElements(By.css('.global-side-tab .tab-item')))[index]
  await settled(driver)
  await tab.click()
  await waitFor(async () => (await currentChannelId(driver)) !== null, { what: 'the terminal route' })
  await settled(driver)
  if ((await visible(driver, '[data-testid="file-manager"]')).length === 0) await panel.openSftpTab()
  await panel.panelReady()
}

// How many rows of the transfer list show `state` for `name`.
const transfersDone = async (name, state) => (await panel.transferRows()).filter((r) => r.name.startsWith(name) && r.state === state).length

test('copies a folder in a tab of one server and pastes it twice into a tab of another', async () => {
  // Back from the inbox of the paste before.
  await panel.panelReady()
  await (await panel.element('[data-action="up"]')).click()
  await panel.rowSetIs(['inbox', 'site', 'tree', 'one.txt', 'report.txt', 'site.tar.gz', 'two.bin'], 'the first server directory')
  await copyRow(root, 'site')

  await showSessionList(driver)
  const channelId = await openSession(driver, 'nv-second')
  await waitForShell(driver, channelId)
  await panel.openSftpTab()
  await panel.goTo(otherRoot)
  await panel.rowsAre([], 'the empty directory of the second server')
  await panel.rightClickListing()
  await panel.menuItem('粘贴')
  await panel.openTransferList()
  await panel.transferShows('site', '上传完成', 'the pasted folder')
  await panel.rowsAre(['site'], 'the pasted folder listed')
  assert.equal(readFileSync(path.join(otherRoot, 'site/css/a.css'), 'utf8'), 'a{}')
  assert.equal(readFileSync(path.join(otherRoot, 'site/.env'), 'utf8'), 'SECRET=1')

  // The same folder again: it lands beside the first copy under its "-副本" name.
  await showTab(1)
  await copyRow(root, 'site')
  await showTab(2)
  await panel.rightClickListing()
  await panel.menuItem('粘贴')
  await panel.openTransferList()
  // The transfer list names the source: two "site" rows done.
  await waitFor(async () => (await transfersDone('site', '上传完成')) === 2, {
    timeout: 60000,
    what: `the second paste done (shown: ${JSON.stringify(await panel.transferRows().catch(() => []))})`,
  })
  await panel.rowsAre(['site', 'site-副本'], 'both copies listed')
  assert.equal(readFileSync(path.join(otherRoot, 'site-副本/index.html'), 'utf8'), '<p>hi</p>')
})
