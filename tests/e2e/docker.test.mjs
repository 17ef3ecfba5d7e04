// A Docker-host session used like a user would, against podman's Engine API or, with
// NORVIK_DOCKER_PEER=dockerd, Docker's own (tests/e2e/lib/engine-peer.mjs): the host page
// (title, counters, state tags, filters, row actions, the delete card, the batch dialogs, images
// with the pull dialog, networks and volumes), a container's detail view reached by a double click
// (its six tabs, live log follow, the stats timer), a bash inside a container as a terminal tab,
// the SSH footer's Docker tab, and a list that fails while the connection holds. Every screen is
// read in both themes. One app run.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import {
  By,
  choose,
  clickButton,
  createSshSession,
  currentChannelId,
  fill,
  Key,
  messages,
  openSession,
  pageShown,
  run,
  settled,
  showSessionList,
  sleep,
  startSignedInApp,
  startSshd,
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
  closeTab,
  containerRow,
  counters,
  createDockerSession,
  detailButton,
  headerState,
  legibleScreen,
  openContainerDetail,
  openContainerShell,
  openDockerSession,
  pageTab,
  recordDockerCalls,
  recorded,
  rowButton,
  rowsWhere,
  tableRows,
} from './lib/docker-page.mjs'
import { enginePeerName, startEngine } from './lib/engine-peer.mjs'
import { shownWithText } from './lib/by-text.mjs'

let desktop
let driver
let peers
let downloads
let bindDir

before(async () => {
  ;({ desktop, driver, peer: peers } = await startSignedInApp((root) => {
    // the user's download folder, where the exports go
    downloads = path.join(root, 'home', 'Downloads')
    mkdirSync(downloads, { recursive: true })
    writeFileSync(path.join(root, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`)
    const started = []
    const all = { stop: () => started.reverse().forEach((p) => p.stop()) }
    try {
      all.engine = startEngine(path.join(root, enginePeerName))
      started.push(all.engine)
      // the SSH host's docker (Debian's client, first on PATH) talks to the same Engine
      all.sshd = startSshd(path.join(root, 'sshd'), ['--set-env', `DOCKER_HOST=tcp://127.0.0.1:${all.engine.port}`, '--set-env', 'PATH=/usr/bin:/bin'])
      started.push(all.sshd)
      return all
    } catch (e) {
      all.stop()
      throw e
    }
  }))
  const engine = peers.engine
  // one container under an image of its own, for the search by image, and one to delete
  engine.cli('tag', 'localhost/bb:latest', 'localhost/nvsearch:1')
  engine.cli('create', '--name', 'nv-search', '--network', 'none', 'localhost/nvsearch:1', 'sleep', '1000')
  engine.cli('create', '--name', 'nv-del', '--network', 'none', 'localhost/bb:latest', 'sleep', '1000')
  // 150 log lines, more than the default tail
  engine.cli('create', '--name', 'nv-many', '--network', 'none', 'localhost/bb:latest', 'seq', '1', '150')
  engine.cli('start', 'nv-many')
  engine.cli('wait', 'nv-many')
  // an environment entry with two "=", a bind mount, and a line written only when the test asks
  bindDir = path.join(peers.engine.dir, 'bind')
  mkdirSync(bindDir, { recursive: true })
  engine.cli(
    'create', '--name', 'nv-env', '--network', 'none', '--stop-timeout', '1', '-e', 'OPTS=a=b=c', '-v', `${bindDir}:/data`,
    'localhost/bb:latest', 'sh', '-c', 'echo ready; while [ ! -e /data/go ]; do sleep 0.2; done; echo "INFO picked up"; exec sleep 100000',
  )
  engine.cli('start', 'nv-env')
  // two for the batch delete
  engine.cli('create', '--name', 'nv-b1', '--network', 'none', 'localhost/bb:latest', 'sleep', '1000')
  engine.cli('create', '--name', 'nv-b2', '--network', 'none', 'localhost/bb:latest', 'sleep', '1000')
  engine.cli('start', 'nv-b2')
  // an image of its own to delete: committed from a container, so no other image shares its id
  engine.cli('commit', 'nv-stopped', 'localhost/nvdel:1')
})
after(() => stopSignedInApp({ desktop, peer: peers }))

const engineNames = (...filter) => peers.engine.cli('ps', '-a', ...filter, '--format', '{{.Names}}').split('\n').filter(Boolean).sort()
const names = (rows) => rows.map((cells) => cells[1]).sort()
const allRows = () => rowsWhere(driver, (rows) => rows.length === Math.min(10, engineNames().length), 'every container of the first page')

/** The visible element matching `css` whose text is `text`. */
const byText = (css, text, what = text) => shownWithText(driver, css, text.trim(), { what })

async function clickText(css, text) {
  const element = await byText(css, text)
  await settled(driver)
  await element.click()
}

/** The host page's shown table, as rows of cells, searched with `text` (empty to clear). */
async function search(text) {
  const input = (await visible(driver, 'input[placeholder="搜索容器名称或镜像..."]'))[0]
  await input.click()
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  if (text) await input.sendKeys(text)
}

async function checkRow(name) {
  const box = await (await containerRow(driver, name)).findElement(By.css('.n-checkbox'))
  await settled(driver)
  await box.click()
}

test('a Docker-host session shows its title, counters, state tags and four tabs', async () => {
  // the SSH host whose footer lists the same containers, saved now for the footer's test
  await createSshSession(driver, { name: 'nv-ssh-docker', port: peers.sshd.port, user: peers.sshd.user, password: peers.sshd.password })
  await createDockerSession(driver, { name: 'nv-docker', port: peers.engine.port })
  await openDockerSession(driver, 'nv-docker')
  assert.ok((await tabTitles(driver)).includes('nv-docker'), JSON.stringify(await tabTitles(driver)))

  const header = await driver.executeScript(`const h = document.querySelector('.page-docker .docker-header'); return h.innerText`)
  assert.match(header, /Docker 管理/)
  assert.match(header, /127\.0\.0\.1/)
  assert.equal((await headerState(driver)).tag, '已连接')
  const tabs = await driver.executeScript(`return [...document.querySelectorAll('.page-docker .lists .n-tabs-tab')].map((t) => t.textContent.trim())`)
  assert.deepEqual(tabs, ['容器管理', '镜像管理', '网络管理', '卷管理'])

  // ten rows on the first page of eleven, the page sizes and the quick jumper below
  await allRows()
  assert.deepEqual(await counters(driver), {
    总计: String(engineNames().length),
    运行中: String(engineNames('--filter', 'status=running').length),
    已停止: String(engineNames('--filter', 'status=exited').length),
    已选择: '0',
  })
  await search('nv-sleep')
  const [sleeper] = await rowsWhere(driver, (rows) => rows.length === 1, 'nv-sleep alone')
  assert.deepEqual(sleeper.slice(1, 5), ['nv-sleep', '运行中', 'localhost/bb:latest', '-'])
  await search('nv-logs')
  assert.equal((await rowsWhere(driver, (rows) => rows.length === 1, 'nv-logs alone'))[0][2], '已停止')
  // a state the page has no word for is shown as the Engine names it
  await search('nv-stopped')
  assert.equal((await rowsWhere(driver, (rows) => rows.length === 1, 'nv-stopped alone'))[0][2], 'created')
  // the search looks at the image too, ignoring case
  await search('NVSEARCH')
  assert.deepEqual(names(await rowsWhere(driver, (rows) => rows.length === 1, 'the container of the searched image')), ['nv-search'])
  // without "显示所有容器" only running ones are listed, even where the search matches stopped ones
  await search('nv-')
  const showAll = await byText('.page-docker .toolbar .n-checkbox', '显示所有容器')
  await settled(driver)
  await showAll.click()
  const running = await rowsWhere(driver, (rows) => rows.length === engineNames('--filter', 'status=running').length, 'the running containers')
  assert.deepEqual(names(running), engineNames('--filter', 'status=running'))
  await settled(driver)
  await showAll.click()
  await search('')
  await allRows()
  const pager = await driver.executeScript(`return document.querySelector('.page-docker .container-list .n-pagination')?.innerText`)
  assert.match(pager, /10 \/ 页/)
  assert.equal(await driver.executeScript(`return !!document.querySelector('.page-docker .container-list .n-pagination-quick-jumper')`), true)
  // no batch buttons while nothing is checked
  assert.equal((await visible(driver, '.page-docker .toolbar button')).length, 0)
  await legibleScreen(driver, 'docker-host-page')
})

test('a double click opens the detail in place of the lists; " 返回 " brings them back as they were', async () => {
  await search('nv-')
  await rowsWhere(driver, (rows) => rows.length === 10, 'the first page of the search')
  await clickText('.page-docker .container-list .n-pagination-item', '2')
  const second = await rowsWhere(driver, (rows) => rows.length === engineNames().length - 10, 'the second page')
  await checkRow(second[0][1])
  await waitFor(async () => (await counters(driver)).已选择 === '1', { what: 'one checked' })

  await openContainerDetail(driver, second[0][1])
  assert.equal(await driver.executeScript(`return document.querySelector('.page-docker .lists').offsetParent === null`), true, 'the lists are hidden')
  await clickText('.container-detail .detail-header button', '返回')
  await waitFor(() => driver.executeScript(`return !document.querySelector('.container-detail') && document.querySelector('.page-docker .lists').offsetParent !== null`), {
    what: 'the lists again',
  })
  assert.deepEqual(await tableRows(driver), second, 'the same page with the same rows')
  assert.equal(await driver.executeScript(`return document.querySelector('.page-docker .container-list .n-pagination-item--active').textContent.trim()`), '2')
  assert.equal(await driver.executeScript(`return document.querySelector('input[placeholder="搜索容器名称或镜像..."]').value`), 'nv-')
  assert.equal((await counters(driver)).已选择, '1')
  assert.equal(await driver.executeScript(`return document.querySelector('.page-docker .lists .n-tabs-tab--active').textContent.trim()`), '容器管理')
  const batch = await driver.executeScript(`return [...document.querySelectorAll('.page-docker .toolbar button')].map((b) => b.textContent.trim())`)
  assert.deepEqual(batch, ['批量启动', '批量停止', '批量删除'])
  await checkRow(second[0][1])
  await search('')
})

test('row actions, the delete card, a batch start with one failure and the batch delete dialog', async () => {
  // eleven containers: twenty a page shows them all
  await choose(driver, '.page-docker .container-list .n-pagination .n-base-selection', '20 / 页')
  await rowsWhere(driver, (rows) => rows.length === engineNames().length, 'every container on one page')
  await clearMessages(driver)
  await rowButton(driver, 'nv-sleep', '停止')
  // the container ignores the stop signal: the Engine ends it after its 3 s stop timeout
  await waitMessage(driver, '容器停止成功', 20000)
  assert.ok(!engineNames('--filter', 'status=running').includes('nv-sleep'))
  await rowButton(driver, 'nv-sleep', '启动')
  await waitMessage(driver, '容器启动成功')
  await rowButton(driver, 'nv-sleep', '重启')
  await waitMessage(driver, '容器重启成功', 20000)
  assert.ok(engineNames('--filter', 'status=running').includes('nv-sleep'))

  // the delete card names the container; "取消" keeps it, "删除" removes it
  await rowButton(driver, 'nv-del', '删除')
  const card = await waitFor(async () => (await visible(driver, '.docker-delete-dialog'))[0], { what: 'the delete card' })
  assert.equal((await card.findElement(By.css('.n-card-header')).getText()).trim(), '确认删除')
  assert.match(await card.getText(), /确定要删除容器 nv-del 吗？\s+此操作不可撤销！/)
  assert.equal(await driver.executeScript(`return getComputedStyle(arguments[0]).width`, card), '400px')
  await legibleScreen(driver, 'docker-delete-card', '.docker-delete-dialog .n-card-header')
  await clickText('.docker-delete-dialog button', '取消')
  await waitFor(async () => (await visible(driver, '.docker-delete-dialog')).length === 0, { what: 'the card to close' })
  assert.ok(engineNames().includes('nv-del'))
  await rowButton(driver, 'nv-del', '删除')
  await clickText('.docker-delete-dialog button', '删除')
  await waitMessage(driver, '容器删除成功')
  await rowsWhere(driver, (rows) => !names(rows).includes('nv-del'), 'the list without nv-del')
  assert.ok(!engineNames().includes('nv-del'))

  // one that starts and one whose command does not exist
  await checkRow('nv-stopped')
  await checkRow('nv-broken')
  await clearMessages(driver)
  await clickButton(driver, '批量启动')
  await waitMessage(driver, '成功启动 1 个容器')
  await waitMessage(driver, '1 个容器启动失败')
  assert.ok(engineNames('--filter', 'status=running').includes('nv-stopped'))
  assert.ok(!engineNames('--filter', 'status=running').includes('nv-broken'))
  assert.equal((await counters(driver)).已选择, '0', 'the selection is cleared')

  // a running and a stopped container: cancel removes nothing, confirm removes both
  await checkRow('nv-b1')
  await checkRow('nv-b2')
  await clickButton(driver, '批量删除')
  const dialog = await waitFor(async () => (await visible(driver, '.n-dialog'))[0], { what: 'the batch delete dialog' })
  assert.equal((await dialog.findElement(By.css('.n-dialog__title')).getText()).trim(), '确认删除')
  assert.equal((await dialog.findElement(By.css('.n-dialog__content')).getText()).trim(), '确定要删除选中的 2 个容器吗？此操作不可撤销。')
  await legibleScreen(driver, 'docker-batch-dialog', '.n-dialog__title')
  await clickText('.n-dialog button', '取消')
  await waitFor(async () => (await visible(driver, '.n-dialog')).length === 0, { what: 'the dialog to close' })
  assert.ok(engineNames().includes('nv-b1') && engineNames().includes('nv-b2'), 'nothing removed')
  assert.equal((await counters(driver)).已选择, '2', 'the selection is kept')
  await clickButton(driver, '批量删除')
  await clearMessages(driver)
  await clickText('.n-dialog button', '确认删除')
  await waitMessage(driver, '成功删除 2 个容器', 20000)
  assert.ok(!engineNames().includes('nv-b1') && !engineNames().includes('nv-b2'))
  await rowsWhere(driver, (rows) => !names(rows).some((n) => n === 'nv-b1' || n === 'nv-b2'), 'the list without them')
})

test('images: search, the delete card, the pull dialog; networks and volumes as the Engine serves them', async () => {
  await pageTab(driver, '镜像管理')
  const images = await rowsWhere(driver, (rows) => rows.some((cells) => cells[0].includes('localhost/bb:latest')), 'the test image')
  // podman's command line gives the bare digest, Docker's the "sha256:" form the API gives
  const [fullId, size] = peers.engine.cli('image', 'inspect', 'localhost/bb:latest', '--format', '{{.Id}} {{.Size}}').split(' ')
  const id = fullId.replace(/^sha256:/, '')
  const row = images.find((cells) => cells[0].includes('localhost/bb:latest'))
  assert.equal(row[1], id.slice(0, 12))
  let value = Number(size)
  let unit = 0
  while (value >= 1024 && unit < 4) {
    value /= 1024
    unit++
  }
  assert.equal(row[2], `${value.toFixed(1)} ${['B', 'KB', 'MB', 'GB', 'TB'][unit]}`)

  // tags joined with blanks, or the id
  await fill(driver, '搜索镜像名称或标签...', 'nvsearch:1')
  const found = await rowsWhere(driver, (rows) => rows.length === 1, 'the image by a tag')
  assert.ok(found[0][0].includes('localhost/bb:latest') && found[0][0].includes('localhost/nvsearch:1'))
  const search = (await visible(driver, 'input[placeholder="搜索镜像名称或标签..."]'))[0]
  await search.sendKeys(Key.chord(Key.CONTROL, 'a'), id.slice(0, 16))
  await rowsWhere(driver, (rows) => rows.length === 1 && rows[0][1] === id.slice(0, 12), 'the image by its id')
  await search.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)

  // the delete card, forced: the image goes with its tag
  const nvdel = peers.engine.cli('image', 'inspect', 'localhost/nvdel:1', '--format', '{{.Id}}')
  const delRow = await waitFor(
    async () => {
      for (const r of await visible(driver, '.page-docker .image-list tbody tr.n-data-table-tr')) if ((await r.getText()).includes('localhost/nvdel:1')) return r
      return null
    },
    { what: 'the image nvdel' },
  )
  const delButton = await delRow.findElement(By.css('button[aria-label="删除"]'))
  await settled(driver)
  await delButton.click()
  const card = await waitFor(async () => (await visible(driver, '.docker-delete-dialog'))[0], { what: 'the delete card' })
  assert.match(await card.getText(), /确定要删除镜像 localhost\/nvdel:1 吗？/)
  await clearMessages(driver)
  await clickText('.docker-delete-dialog button', '删除')
  await waitMessage(driver, '镜像删除成功')
  await rowsWhere(driver, (rows) => !rows.some((cells) => cells[0].includes('nvdel')), 'the list without nvdel')
  assert.throws(() => peers.engine.cli('image', 'inspect', nvdel), 'the engine no longer has it')

  // an empty name is refused when the field loses focus, and nothing is sent
  await clearMessages(driver)
  await clickButton(driver, '拉取镜像')
  const pull = await waitFor(async () => (await visible(driver, '.docker-pull-dialog'))[0], { what: 'the pull dialog' })
  assert.equal((await pull.findElement(By.css('.n-card-header')).getText()).trim(), '拉取镜像')
  const name = await pull.findElement(By.css('input[placeholder="例如: nginx:latest"]'))
  await settled(driver)
  await name.click()
  await driver.actions().sendKeys(Key.TAB).perform()
  await waitFor(async () => (await pull.getText()).includes('请输入镜像名称'), { what: 'the field message on blur' })
  await clickText('.docker-pull-dialog button', '拉取')
  assert.deepEqual((await messages(driver)).filter((m) => m.startsWith('拉取镜像') || m.startsWith('镜像拉取')), [])
  await legibleScreen(driver, 'docker-pull-dialog', '.docker-pull-dialog .n-card-header')
  // nothing listens on port 1: the Engine reports the failure inside its pull stream
  await name.sendKeys('127.0.0.1:1/none')
  await clickText('.docker-pull-dialog button', '拉取')
  const failed = await waitFor(() => driver.executeScript(`return [...document.querySelectorAll('.n-message__content')].map((e) => e.textContent.trim()).find((t) => t.startsWith('拉取镜像')) ?? null`), {
    timeout: 60000,
    what: 'the pull message',
  })
  assert.match(failed, /^拉取镜像失败: .+/)
  await clickText('.docker-pull-dialog button', '取消')

  await pageTab(driver, '网络管理')
  // the engine's own networks, under the names its API gives them
  // Docker's Engine lists its networks in no fixed order (the same request may answer host, none
  // or none, host), so the rows are compared to its answer as a set.
  const served = await (await fetch(`http://127.0.0.1:${peers.engine.port}/networks`)).json()
  const networks = await rowsWhere(driver, (rows) => rows.length === served.length, 'the networks')
  const byName = (a, b) => a[0].localeCompare(b[0])
  assert.deepEqual(networks.map((cells) => cells.slice(0, 3)).sort(byName), served.map((n) => [n.Name, n.Driver, n.Id.slice(0, 12)]).sort(byName))
  await pageTab(driver, '卷管理')
  const volumes = await rowsWhere(driver, (rows) => rows.some((cells) => cells[0] === 'nv-vol'), 'the test volume')
  const mountpoint = peers.engine.cli('volume', 'inspect', 'nv-vol', '--format', '{{.Mountpoint}}')
  assert.deepEqual(volumes.find((cells) => cells[0] === 'nv-vol').slice(0, 3), ['nv-vol', 'local', mountpoint])
  await pageTab(driver, '容器管理')
})

const detailText = (css) => driver.executeScript(`return [...document.querySelectorAll('.container-detail ' + arguments[0])].find((e) => e.offsetParent !== null)?.innerText ?? null`, css)
const detailTab = (label) => clickText('.container-detail .detail-tabs .n-tabs-tab', label)
const buttonStates = () =>
  driver.executeScript(`return Object.fromEntries([...document.querySelectorAll('.container-detail .detail-header button[aria-label]')].map((b) => [b.getAttribute('aria-label'), !b.disabled]))`)
const logLines = () =>
  driver.executeScript(`return [...document.querySelectorAll('.container-detail .log-line')].map((e) => ({ text: e.textContent, level: e.className.replace('log-line', '').trim(), colour: getComputedStyle(e).color, tags: e.children.length }))`)
const footerLine = () => detailText('.detail-logs .footer')

async function backToLists() {
  await clickText('.container-detail .detail-header button', '返回')
  await waitFor(() => driver.executeScript(`return !document.querySelector('.container-detail')`), { what: 'the lists again' })
}

test("the detail's tabs: state, environment with two \"=\", a bind mount, live log follow, stats only while running", async () => {
  await openContainerDetail(driver, 'nv-env')
  const id = peers.engine.cli('inspect', 'nv-env', '--format', '{{.Id}}')
  const header = await detailText('.detail-header')
  assert.match(header, /nv-env\s+运行中/)
  assert.match(header, new RegExp(`容器ID:\\s*${id}`))
  assert.deepEqual(await buttonStates(), { 停止容器: true, 启动容器: false, 暂停容器: true, 重启容器: true, 打开终端: true })
  const tabs = await driver.executeScript(`return [...document.querySelectorAll('.container-detail .detail-tabs .n-tabs-tab')].map((t) => t.textContent.trim())`)
  assert.deepEqual(tabs, ['基本信息', '环境变量', '挂载点', '日志', '统计信息', 'Inspect'])

  const info = await waitFor(async () => {
    const text = await detailText('.detail-info')
    return text && text.includes('运行时间') ? text : null
  }, { what: 'the cards of 基本信息' })
  for (const [label, shown] of [
    ['退出时间:', '-'],
    ['网络模式:', 'none'],
    ['IP地址:', '-'],
    ['端口映射:', '-'],
    ['镜像:', 'localhost/bb:latest'],
    ['工作目录:', '/'],
    ['用户:', 'root'],
    ['命令:', 'sh -c echo ready; while [ ! -e /data/go ]; do sleep 0.2; done; echo "INFO picked up"; exec sleep 100000'],
    ['内存限制:', '无限制'],
    ['特权模式:', '否'],
    ['重启次数:', '0'],
  ]) {
    assert.match(info, new RegExp(`${label}\\s*${shown.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(\\n|$)`), `${label} in ${info}`)
  }
  assert.match(info, /容器状态[\s\S]*网络信息/)
  assert.match(info, /镜像信息[\s\S]*资源配置/)
  await legibleScreen(driver, 'docker-detail-info', '.container-detail .name')

  await detailTab('环境变量')
  const env = await waitFor(() => driver.executeScript(`return [...document.querySelectorAll('.container-detail .n-tab-pane tbody tr')].filter((r) => r.offsetParent).map((r) => [...r.children].map((c) => c.textContent.trim()))`), {
    what: 'the environment rows',
  })
  assert.deepEqual(env.find((cells) => cells[0] === 'OPTS'), ['OPTS', 'a=b=c'])
  await legibleScreen(driver, 'docker-detail-env', '.container-detail .name')

  await detailTab('挂载点')
  const mounts = await waitFor(async () => {
    const rows = await driver.executeScript(`return [...document.querySelectorAll('.container-detail .n-tab-pane tbody tr')].filter((r) => r.offsetParent).map((r) => [...r.children].map((c) => c.textContent.trim()))`)
    return rows.some((cells) => cells[2] === '/data') ? rows : null
  }, { what: 'the mount rows' })
  const bind = mounts.find((cells) => cells[2] === '/data')
  assert.equal(bind[0], 'bind')
  assert.equal(bind[1], bindDir)
  assert.equal(bind[4], '读写')
  await legibleScreen(driver, 'docker-detail-mounts', '.container-detail .name')

  // live follow picks up a line written after the tab opened
  await detailTab('日志')
  await waitFor(async () => (await logLines()).some((l) => l.text === 'ready'), { timeout: 15000, what: 'the first line' })
  assert.match(await footerLine(), /共 \d+ 行日志\s+最后更新: \d{4}\/\d{1,2}\/\d{1,2} \d{1,2}:\d{2}:\d{2}/)
  await clickText('.container-detail .detail-logs .n-checkbox', '实时跟踪')
  await byText('.container-detail .follow-badge', '实时跟踪中')
  writeFileSync(path.join(bindDir, 'go'), '')
  const picked = await waitFor(async () => (await logLines()).find((l) => l.text === 'INFO picked up'), { timeout: 15000, what: 'the line written later' })
  assert.equal(picked.colour, 'rgb(66, 153, 225)')
  await legibleScreen(driver, 'docker-detail-logs', '.container-detail .name')
  // off the tab the follow stops, the box keeps the choice; back on it, it runs again
  await detailTab('Inspect')
  await waitFor(async () => (await visible(driver, '.container-detail .follow-badge')).length === 0, { what: 'the follow badge gone' })
  await detailTab('日志')
  await byText('.container-detail .follow-badge', '实时跟踪中')
  await clickText('.container-detail .detail-logs .n-checkbox', '实时跟踪')
  await waitFor(async () => (await visible(driver, '.container-detail .follow-badge')).length === 0, { what: 'the follow stopped' })

  // a sample a second while running
  await detailTab('统计信息')
  await choose(driver, '.container-detail .detail-stats .n-select', '1秒')
  const updated = () => detailText('.detail-stats .updated')
  const first = await waitFor(async () => {
    const t = await updated()
    return t && /最后更新: \d{1,2}:\d{2}:\d{2}/.test(t) ? t : null
  }, { timeout: 15000, what: 'a first sample' })
  await waitFor(async () => (await updated()) !== first, { timeout: 15000, what: 'a later sample by the timer' })
  const stats = await detailText('.detail-stats')
  assert.match(stats, /CPU使用率\s+(正常|较高|过高)\s+\d+\.\d\d%/)
  assert.match(stats, /内存使用\s+(正常|较高|过高)\s+(0 B|\d+\.\d [KMGT]?B) \/ (0 B|\d+\.\d [KMGT]?B)\s+\d+\.\d% 已使用/)
  assert.match(stats, /网络I\/O\s+接收速率\s+\S+ \S*B\/s\s+发送速率\s+\S+ \S*B\/s\s+总接收\s+\S+ \S*B\s+总发送/)
  assert.match(stats, /磁盘I\/O\s+读取速率\s+\S+ \S*B\/s\s+写入速率/)
  assert.doesNotMatch(stats, /NaN|undefined|Infinity/)
  await legibleScreen(driver, 'docker-detail-stats', '.container-detail .name')

  // stopped: only " 启动容器 " is enabled, and no sample is taken any more
  await clearMessages(driver)
  await detailButton(driver, '停止容器')
  await waitMessage(driver, '容器停止成功', 20000)
  await waitFor(async () => (await buttonStates()).启动容器 === true, { what: 'the buttons of a stopped container' })
  assert.deepEqual(await buttonStates(), { 停止容器: false, 启动容器: true, 暂停容器: false, 重启容器: false, 打开终端: false })
  const last = await updated()
  // the timer's period is 1 s: three periods without a sample show it has ended
  await new Promise((resolve) => setTimeout(resolve, 3500))
  assert.equal(await updated(), last)

  await detailTab('Inspect')
  const inspect = await waitFor(() => detailText('.detail-inspect .inspect'), { what: 'the inspect document' })
  assert.equal(JSON.parse(inspect).State.Status, 'exited')
  await legibleScreen(driver, 'docker-detail-inspect', '.container-detail .name')
  await backToLists()
})

test("a stopped container's logs coloured by line, exports with unique names, the inspect document copied", async () => {
  await openContainerDetail(driver, 'nv-logs')
  await detailTab('日志')
  const expected = [
    { text: 'ERROR disk full', level: 'error' },
    { text: 'WARN low memory', level: 'warn' },
    { text: '<b>x</b>', level: '' },
    { text: '中文日志 第一行', level: '' },
    { text: 'info started', level: 'info' },
    { text: '', level: '' },
  ]
  const shown = await waitFor(async () => ((await logLines()).length === expected.length ? logLines() : null), {
    timeout: 15000,
    what: `the log lines (shown: ${JSON.stringify(await logLines().catch(() => []))})`,
  })
  // both streams without frame headers (podman gives each stream's lines apart, so the order is left out), the markup as text
  const byLine = (a, b) => (a.text < b.text ? -1 : a.text > b.text ? 1 : 0)
  assert.deepEqual(shown.map(({ text, level }) => ({ text, level })).sort(byLine), [...expected].sort(byLine))
  assert.ok(shown.every((l) => l.tags === 0))
  const colour = Object.fromEntries(shown.map((l) => [l.level, l.colour]))
  assert.equal(colour.error, 'rgb(245, 101, 101)')
  assert.equal(colour.warn, 'rgb(237, 137, 54)')
  assert.match(await footerLine(), new RegExp(`^共 ${expected.length} 行日志`))

  // exported into the download folder; a second export never overwrites the first
  const short = peers.engine.cli('inspect', 'nv-logs', '--format', '{{.Id}}').slice(0, 12)
  const saved = (name) => waitFor(() => existsSync(path.join(downloads, name)) && readFileSync(path.join(downloads, name), 'utf8'), { what: `the file ${name}` })
  await clearMessages(driver)
  await clickButton(driver, '导出日志')
  await waitMessage(driver, '日志导出成功')
  assert.equal(await saved(`container-${short}-logs.txt`), shown.map((l) => l.text).join('\n'))
  await clearMessages(driver)
  await clickButton(driver, '导出日志')
  await waitMessage(driver, '日志导出成功')
  assert.equal(await saved(`container-${short}-logs(1).txt`), shown.map((l) => l.text).join('\n'))
  // a download folder that cannot take the file (a plain file stands in its place, which no user,
  // root included, can write into): the export says why, and never that it was saved
  renameSync(downloads, downloads + '.kept')
  writeFileSync(downloads, '')
  try {
    await clearMessages(driver)
    await driver.executeScript(`window.__exportMessages = []; window.__exportWatch?.disconnect(); window.__exportWatch = new MutationObserver(() => document.querySelectorAll('.n-message__content').forEach((e) => window.__exportMessages.includes(e.textContent.trim()) || window.__exportMessages.push(e.textContent.trim()))); window.__exportWatch.observe(document.body, { childList: true, subtree: true })`)
    await clickButton(driver, '导出日志')
    const failure = await waitFor(() => driver.executeScript(`return window.__exportMessages.find((t) => t.startsWith('日志导出失败: ')) ?? null`), { timeout: 20000, what: '"日志导出失败: " and its reason' })
    assert.equal(failure, `日志导出失败: cannot write into ${downloads}: Not a directory`)
    assert.ok(!(await driver.executeScript('return window.__exportMessages')).includes('日志导出成功'))
  } finally {
    await driver.executeScript('window.__exportWatch?.disconnect()')
    rmSync(downloads)
    renameSync(downloads + '.kept', downloads)
  }
  // cleared on screen only; an empty log has nothing to export and still counts one line
  await clearMessages(driver)
  await clickButton(driver, '清空显示')
  await waitMessage(driver, '日志显示已清空')
  await waitFor(async () => (await detailText('.detail-logs .log-box')) === '暂无日志', { what: '"暂无日志"' })
  assert.match(await footerLine(), /^共 1 行日志/)
  await clickButton(driver, '导出日志')
  await waitMessage(driver, '暂无日志可导出')

  await detailTab('Inspect')
  const inspect = await waitFor(() => detailText('.detail-inspect .inspect'), { what: 'the inspect document' })
  const doc = JSON.parse(inspect)
  assert.equal(doc.Id, peers.engine.cli('inspect', 'nv-logs', '--format', '{{.Id}}'))
  await clearMessages(driver)
  await clickButton(driver, '复制JSON')
  await waitMessage(driver, 'JSON数据已复制到剪贴板')
  const clip = () => {
    try {
      return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: desktop.env, encoding: 'utf8', timeout: 5000 })
    } catch {
      return null
    }
  }
  await waitFor(() => clip() === JSON.stringify(doc, null, 2), { what: 'the inspect document on the clipboard' })
  await clickButton(driver, '下载JSON')
  await waitMessage(driver, 'JSON数据导出成功')
  assert.equal(await saved(`container-${short}-inspect.json`), JSON.stringify(doc, null, 2))
  await backToLists()

  // 150 lines: the last 100 by default, every one with "全部"
  await openContainerDetail(driver, 'nv-many')
  await detailTab('日志')
  await waitFor(async () => /^共 101 行日志/.test((await footerLine()) ?? ''), { timeout: 15000, what: 'the last 100 lines' })
  assert.equal((await logLines())[0].text, '51')
  await choose(driver, '.container-detail .detail-logs .n-select', '全部')
  await waitFor(async () => /^共 151 行日志/.test((await footerLine()) ?? ''), { timeout: 15000, what: 'every line' })
  assert.equal((await logLines())[0].text, '1')
  await backToLists()
})

test('" 打开终端 " of the detail opens a bash inside the container', async () => {
  await openContainerShell(driver, 'nv-sleep')
  await waitFor(() => driver.executeScript(`return location.pathname === '/norvik/terminal'`), { what: 'the terminal of nv-sleep' })
  const channel = await waitFor(() => currentChannelId(driver), { what: 'the channel of the terminal' })
  await waitForShell(driver, channel, 'docker')
  await run(driver, 'echo nv-$((6*7))')
  await waitForLine(driver, channel, /^nv-42$/)

  // the host page's tab still shows the detail it was left on; " 返回 " brings the lists
  const hostPath = (await tabPaths(driver)).find((p) => p.startsWith('/norvik/docker'))
  const tab = await driver.findElement(By.css(`.global-side-tab .tab-item[data-full-path="${hostPath}"]`))
  await settled(driver)
  await tab.click()
  await pageShown(driver, '.page-docker')
  await byText('.container-detail .name', 'nv-sleep')
  await backToLists()
  await waitFor(async () => (await headerState(driver))?.tag === '已连接', { what: 'the lists of the host page' })
})

test("the SSH footer's Docker tab: its total, its table and the buttons each state allows", async () => {
  await showSessionList(driver)
  await pageShown(driver, '.page-session')
  const filter = '.page-session .top-row .n-base-selection'
  if (!(await driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? ''`, filter)).includes('SSH')) await choose(driver, filter, 'SSH', 0)
  const channel = await openSession(driver, 'nv-ssh-docker')
  await waitForShell(driver, channel)
  await clickText('.ssh-footer .n-tabs-tab', 'Docker')
  const rows = () =>
    driver.executeScript(`return [...document.querySelectorAll('.docker-info-page tbody tr.n-data-table-tr')].filter((r) => r.offsetParent).map((r) => ({
      cells: [...r.children].map((c) => c.textContent.trim()),
      buttons: Object.fromEntries([...r.querySelectorAll('button[aria-label]')].map((b) => [b.getAttribute('aria-label'), !b.disabled])) }))`)
  const shown = await waitFor(async () => {
    const r = await rows()
    return r.length === engineNames().length ? r : null
  }, { timeout: 30000, what: 'the containers in the footer' })
  const total = await driver.executeScript(`return document.querySelector('.docker-info-page .total').textContent`)
  assert.equal(total, ` 总计: ${engineNames().length} 个容器 `)
  const titles = await driver.executeScript(`return [...document.querySelectorAll('.docker-info-page thead th')].map((t) => t.textContent.trim())`)
  assert.deepEqual(titles, ['ID', '名称', '镜像', '状态', '端口', '创建时间', '操作'])
  const sleepId = peers.engine.cli('inspect', 'nv-sleep', '--format', '{{.Id}}')
  const up = shown.find((r) => r.cells[1] === 'nv-sleep')
  assert.ok(sleepId.startsWith(up.cells[0]), `${up.cells[0]} is nv-sleep's id`)
  assert.match(up.cells[3], /^Up /)
  assert.deepEqual(up.buttons, { 停止容器: true, 启动容器: false, 打开终端: true, 删除容器: true })
  const down = shown.find((r) => r.cells[1] === 'nv-logs')
  assert.doesNotMatch(down.cells[3], /^Up/)
  assert.deepEqual(down.buttons, { 停止容器: false, 启动容器: true, 打开终端: false, 删除容器: true })
  // the actions column stays at the right edge while the table scrolls
  assert.equal(await driver.executeScript(`return !!document.querySelector('.docker-info-page th.n-data-table-th--fixed-right')`), true)
  await legibleScreen(driver, 'docker-footer-tab', '.docker-info-page .total', ['.global-side-tab', '.ssh-footer .tab-row'])

  await clearMessages(driver)
  const button = await driver.findElement(By.xpath(`//div[contains(@class,'docker-info-page')]//tr[td[2][normalize-space(.)='nv-logs']]//button[@aria-label='启动容器']`))
  await settled(driver)
  await button.click()
  await waitMessage(driver, '容器 nv-logs 启动命令已发送', 30000)
})

test('a list that fails after a good ping says which list failed and keeps the connection', async () => {
  const hostPath = (await tabPaths(driver)).find((p) => p.startsWith('/norvik/docker'))
  const tab = await driver.findElement(By.css(`.global-side-tab .tab-item[data-full-path="${hostPath}"]`))
  await settled(driver)
  await tab.click()
  await pageShown(driver, '.page-docker')
  await waitFor(async () => (await headerState(driver))?.tag === '已连接', { what: 'the host page again' })
  peers.engine.stop()
  try {
    await clearMessages(driver)
    await pageTab(driver, '镜像管理')
    const failed = await waitFor(() => driver.executeScript(`return [...document.querySelectorAll('.n-message__content')].map((e) => e.textContent.trim()).find((t) => t.startsWith('加载镜像列表失败: ')) ?? null`), {
      timeout: 20000,
      what: 'the list failure',
    })
    assert.ok(failed.length > '加载镜像列表失败: '.length)
    assert.deepEqual(await headerState(driver), { tag: '已连接', error: '' })
    assert.equal(await driver.executeScript(`return document.querySelector('.page-docker .lists .n-tabs-tab--disabled') === null`), true, 'the tabs stay enabled')
  } finally {
    peers.engine.restart()
  }
  // a refresh pings again and loads the list
  await clearMessages(driver)
  const refresh = (await visible(driver, '.page-docker .docker-header button[aria-label="刷新"]'))[0]
  await settled(driver)
  await refresh.click()
  await rowsWhere(driver, (rows) => rows.some((cells) => cells[0].includes('localhost/bb:latest')), 'the images again')
  assert.equal((await headerState(driver)).tag, '已连接')
})

test("a Docker tab behind another pauses its detail's log follow; closed, its page goes and calls and says nothing more", async () => {
  const hostPath = (await tabPaths(driver)).find((p) => p.startsWith('/norvik/docker'))
  const hostTab = async () => {
    const tab = await driver.findElement(By.css(`.global-side-tab .tab-item[data-full-path="${hostPath}"]`))
    await settled(driver)
    await tab.click()
    await pageShown(driver, '.page-docker')
  }
  await hostTab()
  await waitFor(async () => (await headerState(driver))?.tag === '已连接', { what: 'the host page' })
  await pageTab(driver, '容器管理')
  await openContainerDetail(driver, 'nv-logs')
  await detailTab('日志')
  await clickText('.container-detail .detail-logs .n-checkbox', '实时跟踪')
  await byText('.container-detail .follow-badge', '实时跟踪中')
  await recordDockerCalls(driver)
  const logCalls = async (since) => (await recorded(driver)).calls.filter((c) => c.cmd === 'docker_container_logs' && c.at >= since)
  await waitFor(async () => (await logCalls(0)).length >= 2, { timeout: 10000, what: 'the follow reloading the log' })

  // behind the session list the follow pauses: no load in three of its periods
  const home = await driver.findElement(By.css('.global-side-tab .tab-item[data-full-path="/norvik/session"]'))
  await settled(driver)
  await home.click()
  await pageShown(driver, '.page-session')
  const hidden = (await recorded(driver)).now
  await sleep(6000)
  assert.deepEqual((await logCalls(hidden)).map((c) => c.cmd), [])
  // in front again, it loads at once and goes on
  const back = (await recorded(driver)).now
  await hostTab()
  await byText('.container-detail .follow-badge', '实时跟踪中')
  await waitFor(async () => (await logCalls(back)).length >= 2, { timeout: 10000, what: 'the follow running again' })

  // closed: the page closes its connection once and is gone, and no timer of it fires any more
  await closeTab(driver, hostPath)
  const closed = await waitFor(async () => (await recorded(driver)).calls.find((c) => c.cmd === 'docker_close'), { what: 'docker_close' })
  await waitFor(() => driver.executeScript(`return document.querySelector('.page-docker') === null`), { what: 'the host page unmounted' })
  await sleep(6000)
  const after = await recorded(driver)
  assert.deepEqual(after.calls.filter((c) => c.at >= closed.at && c.id !== closed.id).map((c) => c.cmd), [], 'no Docker call after docker_close')
  assert.equal(after.calls.filter((c) => c.cmd === 'docker_close').length, 1)
  assert.deepEqual(after.messages.filter((m) => m.at >= closed.at).map((m) => m.text), [], 'no message once the tab closed')
})
