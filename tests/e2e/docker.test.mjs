// A Docker-host session used like a user would, against podman's Engine API: the host page's
// containers (filters, counters, row actions, the delete confirmation, a batch start with one
// failure), images with a pull that fails, networks and volumes, a container's logs, inspect
// document and stats, and a bash inside a container as a terminal tab. One app run.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import {
  By,
  choose,
  clickButton,
  currentChannelId,
  fill,
  Key,
  run,
  settled,
  startSignedInApp,
  stopSignedInApp,
  tabPaths,
  tabTitles,
  visible,
  waitFor,
  waitForLine,
  waitForShell,
  waitMessage,
} from './lib/session-helpers.mjs'
import {
  clearMessages,
  containerRow,
  createDockerSession,
  headerState,
  openDockerSession,
  pageTab,
  rowButton,
  rowsWhere,
  startPodman,
} from './lib/docker-page.mjs'

let desktop
let driver
let podman
let downloads

before(async () => {
  ;({ desktop, driver, peer: podman } = await startSignedInApp((root) => {
    // the user's download folder, where the exports go
    downloads = path.join(root, 'home', 'Downloads')
    mkdirSync(downloads, { recursive: true })
    writeFileSync(path.join(root, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`)
    return startPodman(path.join(root, 'podman'))
  }))
  // one container under an image of its own, for the search by image, and one to delete
  podman.cli('tag', 'localhost/bb:latest', 'localhost/nvsearch:1')
  podman.cli('create', '--name', 'nv-search', '--network', 'none', 'localhost/nvsearch:1', 'sleep', '1000')
  podman.cli('create', '--name', 'nv-del', '--network', 'none', 'localhost/bb:latest', 'sleep', '1000')
  // 150 log lines, more than the default tail
  podman.cli('create', '--name', 'nv-many', '--network', 'none', 'localhost/bb:latest', 'seq', '1', '150')
  podman.cli('start', 'nv-many')
  podman.cli('wait', 'nv-many')
})
after(() => stopSignedInApp({ desktop, peer: podman }))

const names = (rows) => rows.map((cells) => cells[1]).sort()
const counters = () =>
  driver.executeScript(
    `const page = [...document.querySelectorAll('.page-docker')].find((p) => p.offsetParent !== null)
     return [...page.querySelectorAll('.toolbar span')].map((s) => s.textContent.trim()).filter((t) => /^(运行中|已停止):/.test(t))`,
  )
const podmanNames = (...filter) => podman.cli('ps', '-a', ...filter, '--format', '{{.Names}}').split('\n').filter(Boolean).sort()

async function clearSearch() {
  const input = (await visible(driver, 'input[placeholder="搜索容器"]'))[0]
  await input.click()
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
}

/** Clicks the positive button of the open confirmation (naive-ui's popconfirm) whose text is `text`. */
async function confirm(text) {
  const pop = await waitFor(
    async () => {
      for (const p of await visible(driver, '.n-popconfirm')) if ((await p.findElement(By.css('.n-popconfirm__body')).getText()).trim() === text.trim()) return p
      return null
    },
    { what: `the confirmation "${text}"` },
  )
  const buttons = await pop.findElements(By.css('.n-popconfirm__action button'))
  await settled(driver, 'the confirmation to open')
  await buttons.at(-1).click()
}

test('a Docker-host session saved through its form lists the containers with their counters', async () => {
  await createDockerSession(driver, { name: 'nv-docker', port: podman.port })
  await openDockerSession(driver, 'nv-docker')
  // the tab carries the session's name, as the terminal tabs do
  assert.ok((await tabTitles(driver)).includes('nv-docker'), JSON.stringify(await tabTitles(driver)))

  const all = await rowsWhere(driver, (rows) => rows.length === podmanNames().length, 'every container')
  assert.deepEqual(names(all), podmanNames())
  const sleeper = all.find((cells) => cells[1] === 'nv-sleep')
  assert.equal(sleeper[2], 'localhost/bb:latest')
  assert.match(sleeper[3], /^Up /)
  assert.equal(sleeper[4], '-')
  // two running (nv-sleep, nv-tty); of the others nv-logs and nv-many have exited, the rest were never started
  assert.deepEqual(await counters(), ['运行中: 2', '已停止: 2'])

  const showAll = await waitFor(async () => (await visible(driver, '.page-docker .toolbar .n-checkbox'))[0], { what: 'the show-all box' })
  await settled(driver)
  await showAll.click()
  const running = await rowsWhere(driver, (rows) => rows.length === 2, 'the running containers')
  assert.deepEqual(names(running), podmanNames('--filter', 'status=running'))
  await settled(driver)
  await showAll.click()
  await rowsWhere(driver, (rows) => rows.length === podmanNames().length, 'every container again')

  await fill(driver, '搜索容器', 'NVSEARCH')
  const found = await rowsWhere(driver, (rows) => rows.length === 1, 'the container of the searched image')
  assert.equal(found[0][1], 'nv-search')
  assert.equal(found[0][2], 'localhost/nvsearch:1')
  await clearSearch()
  await rowsWhere(driver, (rows) => rows.length === podmanNames().length, 'every container after the search')
})

test('row actions, the delete confirmation and a batch start with one failure report the Engine', async () => {
  await clearMessages(driver)
  await rowButton(driver, 'nv-sleep', '停止')
  // the container ignores the stop signal: the Engine ends it after its 3 s stop timeout
  await waitMessage(driver, '容器停止成功', 20000)
  assert.deepEqual(podmanNames('--filter', 'status=running'), ['nv-tty'])
  await rowButton(driver, 'nv-sleep', '启动')
  await waitMessage(driver, '容器启动成功')
  await rowButton(driver, 'nv-sleep', '重启')
  await waitMessage(driver, '容器重启成功', 20000)
  assert.deepEqual(podmanNames('--filter', 'status=running'), ['nv-sleep', 'nv-tty'])

  await rowButton(driver, 'nv-del', '删除')
  await confirm(' 确定要删除nv-del 吗？ ')
  await waitMessage(driver, '容器删除成功')
  await rowsWhere(driver, (rows) => !names(rows).includes('nv-del'), 'the list without nv-del')
  assert.ok(!podmanNames().includes('nv-del'))

  // one that starts and one whose command does not exist
  for (const name of ['nv-stopped', 'nv-broken']) {
    const box = await (await containerRow(driver, name)).findElement(By.css('.n-checkbox'))
    await settled(driver)
    await box.click()
  }
  await clearMessages(driver)
  await clickButton(driver, '批量启动')
  await waitMessage(driver, '成功启动 1 个容器')
  await waitMessage(driver, '1 个容器启动失败')
  assert.ok(podmanNames('--filter', 'status=running').includes('nv-stopped'))
  assert.ok(!podmanNames('--filter', 'status=running').includes('nv-broken'))
})

test('images, a pull that fails, networks and volumes are shown as the Engine serves them', async () => {
  await pageTab(driver, '镜像')
  const images = await rowsWhere(driver, (rows) => rows.some((cells) => cells[0].includes('localhost/bb:latest')), 'the test image')
  const [id, size] = podman.cli('image', 'inspect', 'localhost/bb:latest', '--format', '{{.Id}} {{.Size}}').split(' ')
  const row = images.find((cells) => cells[0].includes('localhost/bb:latest'))
  assert.equal(row[1], id.slice(0, 12))
  let value = Number(size)
  let unit = 0
  while (value >= 1024 && unit < 4) {
    value /= 1024
    unit++
  }
  assert.equal(row[2], `${value.toFixed(1)} ${['B', 'KB', 'MB', 'GB', 'TB'][unit]}`)

  await clearMessages(driver)
  await clickButton(driver, '拉取镜像')
  await waitMessage(driver, '请输入镜像名称')
  // nothing listens on port 1: the Engine reports the failure inside its pull stream
  await fill(driver, '镜像名称', '127.0.0.1:1/none')
  await clearMessages(driver)
  await clickButton(driver, '拉取镜像')
  const failed = await waitFor(
    () => driver.executeScript(`return [...document.querySelectorAll('.n-message__content')].map((e) => e.textContent.trim()).find((t) => t.startsWith('拉取镜像')) ?? null`),
    { timeout: 60000, what: 'the pull message' },
  )
  assert.match(failed, /^拉取镜像失败: .+/)

  await pageTab(driver, '网络')
  // podman's default network, under the name its Docker API gives it
  const served = await (await fetch(`http://127.0.0.1:${podman.port}/networks`)).json()
  const networks = await rowsWhere(driver, (rows) => rows.length === served.length, 'the networks')
  assert.deepEqual(networks.map((cells) => cells.slice(0, 3)), served.map((n) => [n.Name, n.Driver, n.Id.slice(0, 12)]))
  assert.deepEqual(networks.map((cells) => cells[0]), ['bridge'])
  await pageTab(driver, '卷')
  await rowsWhere(driver, (rows) => rows.some((cells) => cells[0] === 'nv-vol'), 'the test volume')
  await pageTab(driver, '容器')
})

/** The detail dialog's visible tab pane, once its tab `label` is selected. */
async function detailTab(label) {
  const tab = await waitFor(
    async () => {
      for (const t of await visible(driver, '.n-modal .n-tabs-tab')) if ((await t.getText()).trim() === label) return t
      return null
    },
    { what: `the detail tab ${label}` },
  )
  await settled(driver)
  await tab.click()
}

const logLines = () =>
  driver.executeScript(`return [...document.querySelectorAll('.n-modal .log-line')].map((e) => ({ text: e.textContent, level: e.className.replace('log-line', '').trim(), tags: e.children.length }))`)

test("a container's logs, inspect document and stats are shown; the inspect document copies", async () => {
  await rowButton(driver, 'nv-logs', '详情')
  const expected = [
    { text: 'ERROR disk full', level: 'error' },
    { text: 'WARN low memory', level: 'warn' },
    { text: '<b>x</b>', level: '' },
    { text: '中文日志 第一行', level: '' },
    { text: 'info started', level: 'info' },
    { text: '', level: '' },
  ]
  const count = () => driver.executeScript(`return document.querySelector('.n-modal .count')?.textContent.trim()`)
  const shown = await waitFor(async () => ((await logLines()).length === expected.length ? logLines() : null), {
    timeout: 15000,
    what: `the log lines (shown: ${JSON.stringify(await logLines().catch(() => []))})`,
  })
  // both streams without frame headers (podman gives each stream's lines apart), the markup as text
  const byText = (a, b) => (a.text < b.text ? -1 : a.text > b.text ? 1 : 0)
  assert.deepEqual(shown.map(({ text, level }) => ({ text, level })).sort(byText), [...expected].sort(byText))
  assert.equal(shown.at(-1).text, '')
  assert.ok(shown.every((l) => l.tags === 0))
  assert.equal(await count(), `共 ${expected.length} 行日志`)

  // exported into the download folder; a second export never overwrites the first
  const short = podman.cli('inspect', 'nv-logs', '--format', '{{.Id}}').slice(0, 12)
  const saved = (name) => waitFor(() => existsSync(path.join(downloads, name)) && readFileSync(path.join(downloads, name), 'utf8'), { what: `the file ${name}` })
  await clickButton(driver, '导出')
  assert.equal(await saved(`container-${short}-logs.txt`), shown.map((l) => l.text).join('\n'))
  await clickButton(driver, '导出')
  assert.equal(await saved(`container-${short}-logs(1).txt`), shown.map((l) => l.text).join('\n'))

  await detailTab('Inspect')
  const inspect = await waitFor(() => driver.executeScript(`return document.querySelector('.n-modal .inspect')?.textContent || null`), { what: 'the inspect document' })
  const doc = JSON.parse(inspect)
  assert.equal(doc.Id, podman.cli('inspect', 'nv-logs', '--format', '{{.Id}}'))
  assert.equal(doc.State.Status, 'exited')
  await clearMessages(driver)
  await clickButton(driver, '复制')
  await waitMessage(driver, '已复制')
  const clip = () => {
    try {
      return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: desktop.env, encoding: 'utf8', timeout: 5000 })
    } catch {
      return null
    }
  }
  await waitFor(() => clip() === inspect, { what: 'the inspect document on the clipboard' })
  await clickButton(driver, '下载')
  assert.equal(await saved(`container-${short}-inspect.json`), inspect)
  await closeDetail()

  // 150 lines: the last 100 by default, every one with "全部"
  await rowButton(driver, 'nv-many', '详情')
  // the dialog keeps the tab shown last
  await detailTab('日志')
  await waitFor(async () => (await count()) === '共 101 行日志', { timeout: 15000, what: `the last 100 lines (shown: ${await count()})` })
  assert.equal((await logLines())[0].text, '51')
  await choose(driver, '.n-modal .n-select', '全部')
  await waitFor(async () => (await count()) === '共 151 行日志', { timeout: 15000, what: `every line (shown: ${await count()})` })
  assert.equal((await logLines())[0].text, '1')
  await closeDetail()

  // a running container's stats
  await rowButton(driver, 'nv-sleep', '详情')
  await detailTab('统计')
  const text = await waitFor(() => driver.executeScript(`return document.querySelector('.n-modal .stats')?.innerText ?? null`), {
    timeout: 15000,
    what: 'the stats',
  })
  assert.match(text, /CPU: \d+\.\d\d%/)
  const bytes = '(0 B|\\d+\\.\\d [KMGT]?B)'
  assert.match(text, new RegExp(`内存: ${bytes} / (无限制|${bytes}) \\(\\d+(\\.\\d)?% (正常|较高)\\)`))
  assert.match(text, new RegExp(`网络: ↓ ${bytes}/s ↑ ${bytes}/s`))
  assert.match(text, new RegExp(`磁盘: 读 ${bytes}/s 写 ${bytes}/s`))
  assert.doesNotMatch(text, /NaN|undefined|Infinity/)
  await closeDetail()
})

async function closeDetail() {
  const close = await waitFor(async () => (await visible(driver, '.n-modal .n-card-header__close'))[0], { what: 'the close button of the detail' })
  await settled(driver)
  await close.click()
  await waitFor(async () => (await visible(driver, '.n-modal')).length === 0, { what: 'the detail dialog to close' })
}

/** "打开终端" of a container row; the channel of the terminal tab it opens. */
async function openContainerShell(name) {
  await rowButton(driver, name, '打开终端')
  await waitFor(() => driver.executeScript(`return location.pathname === '/norvik/terminal'`), { what: `the terminal of ${name}` })
  return waitFor(() => currentChannelId(driver), { what: 'the channel of the terminal' })
}

async function backToHostPage() {
  const fullPath = (await tabPaths(driver)).find((p) => p.startsWith('/norvik/docker'))
  const tab = await driver.findElement(By.css(`.global-side-tab .tab-item[data-full-path="${fullPath}"]`))
  await settled(driver)
  await tab.click()
  await waitFor(async () => (await headerState(driver))?.tag === '已连接', { what: 'the host page again' })
}

test('"打开终端" opens a bash inside the container; a container that is not running shows why', async () => {
  const channel = await openContainerShell('nv-sleep')
  await waitForShell(driver, channel, 'docker')
  await run(driver, 'echo nv-$((6*7))')
  await waitForLine(driver, channel, /^nv-42$/)

  await backToHostPage()
  const failed = await openContainerShell('nv-logs')
  const error = await waitForLine(driver, failed, /^创建 exec 会话失败: \d{3} /)
  await waitForLine(driver, failed, '连接失败！按回车键重新连接...')
  // the error in red, the hint in yellow (palette colours 1 and 3)
  const all = (await driver.executeScript(`return window.__norvikTerminals.lastLines(arguments[0], 100000)`, failed)).map((l) => l.replace(/\s+$/, ''))
  const colour = (row) => driver.executeScript(`return window.__norvikTerminals.cellColor(arguments[0], arguments[1], 0)`, failed, row)
  assert.deepEqual(await colour(all.indexOf(error)), { mode: 'palette', color: 1 })
  assert.deepEqual(await colour(all.indexOf('连接失败！按回车键重新连接...')), { mode: 'palette', color: 3 })
})
