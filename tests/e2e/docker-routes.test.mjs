// A Docker host reached through an HTTP proxy, a SOCKS5 proxy and an SSH jump host: each host page
// connects and a container shell opened from it runs through the same route; closing the jump
// host's page leaves a shell opened from it running over the jump server. Then the SSH
// footer's Docker tab manages the same containers with the SSH host's own docker command line.
// Against podman's Engine service, or Docker's with NORVIK_DOCKER_PEER=dockerd.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { chmodSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import {
  By,
  choose,
  pageShown,
  showSessionList,
  createSshSession,
  currentChannelId,
  focusTerminal,
  lines,
  openSession,
  run,
  settled,
  sshdConnections,
  startDante,
  startSignedInApp,
  startSshd,
  startTinyproxy,
  stopSignedInApp,
  tabPaths,
  visible,
  waitFor,
  waitForLine,
  waitForShell,
  waitMessage,
} from './lib/session-helpers.mjs'
import { closeTab as closeTabOf, createDockerSession, headerState, openContainerShell, openDockerSession, recordDockerCalls, recorded, rowsWhere } from './lib/docker-page.mjs'
import { enginePeerName, startEngine } from './lib/engine-peer.mjs'
import { clickFooterTab } from './lib/by-text.mjs'
import { sourceDir } from './lib/harness.mjs'

let desktop
let driver
let peers
let proxyRoot

before(async () => {
  ;({ desktop, driver, peer: peers } = await startSignedInApp((root) => {
    const started = []
    const all = { stop: () => started.reverse().forEach((p) => p.stop()) }
    try {
      all.engine = startEngine(path.join(root, enginePeerName))
      started.push(all.engine)
      // the SSH host's docker (Debian's client, first on PATH) talks to the same Engine
      all.sshd = startSshd(path.join(root, 'sshd'), ['--set-env', `DOCKER_HOST=tcp://127.0.0.1:${all.engine.port}`, '--set-env', 'PATH=/usr/bin:/bin'])
      started.push(all.sshd)
      // the proxies write their logs as an unprivileged user, who cannot enter the desktop's 0700 folder
      proxyRoot = mkdtempSync(path.join(tmpdir(), 'norvik-e2e-docker-proxies-'))
      chmodSync(proxyRoot, 0o755)
      all.http = startTinyproxy(path.join(proxyRoot, 'http'), all.engine.port)
      started.push(all.http)
      all.socks = startDante(path.join(proxyRoot, 'socks'), ['--log-connect'])
      started.push(all.socks)
      // a jump server of its own behind a slow link, so that an open takes seconds: what a user
      // does meanwhile, and the SSH connections left on it, are this server's alone
      all.slowSshd = startSshd(path.join(root, 'sshd-slow'))
      started.push(all.slowSshd)
      all.slowLink = startDelayRelay(path.join(root, 'slow-link'), all.slowSshd.port, 300)
      started.push(all.slowLink)
      all.engine.cli('create', '--name', 'nv-gone', '--network', 'none', 'localhost/bb:latest', 'sleep', '1000')
      // one that ends on the stop signal, so a stop does not wait out docker's 10 s timeout
      all.engine.cli('create', '--name', 'nv-quick', '--network', 'none', 'localhost/bb:latest', 'sh', '-c', 'trap "exit 0" TERM; while :; do sleep 1; done')
      all.engine.cli('start', 'nv-quick')
      return all
    } catch (e) {
      all.stop()
      throw e
    }
  }))
  // the proxied sessions are saved through the dialog without proxy credentials, as a user would
  for (const [name, kind, port] of [
    ['nv-docker-http', 'Http', peers.http.port],
    ['nv-docker-socks', 'Socket', peers.socks.port],
  ]) {
    await createDockerSession(driver, { name, port: peers.engine.port, proxy: { kind, port } })
  }
})
after(async () => {
  try {
    await stopSignedInApp({ desktop, peer: peers })
  } finally {
    if (proxyRoot) rmSync(proxyRoot, { recursive: true, force: true })
  }
})

/** The delay relay of tests/peers in front of `port`: each chunk held `ms` in each direction. */
function startDelayRelay(dir, port, ms) {
  const script = path.join(sourceDir, 'tests/peers/delay_relay.sh')
  let out
  try {
    out = execFileSync('bash', [script, 'start', dir, String(port), '--delay-ms', String(ms)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
  } catch (e) {
    throw new Error(`delay_relay.sh start: ${e.stderr || e.message}`)
  }
  return { port: Number(out.trim()), stop: () => execFileSync('bash', [script, 'stop', dir]) }
}

const readLog = (file) => {
  try {
    return readFileSync(file, 'utf8')
  } catch {
    return ''
  }
}
const engineNames = () => peers.engine.cli('ps', '-a', '--format', '{{.Names}}').split('\n').filter(Boolean).sort()

/** Opens the saved Docker session `name`, checks its list, and runs a command in nv-sleep's shell. */
async function hostPageAndShell(name) {
  const hostPath = await openDockerSession(driver, name)
  const rows = await rowsWhere(driver, (r) => r.length === engineNames().length, 'every container')
  assert.deepEqual(rows.map((cells) => cells[1]).sort(), engineNames())
  await openContainerShell(driver, 'nv-sleep')
  await waitFor(() => driver.executeScript(`return location.pathname === '/norvik/terminal'`), { what: 'the container shell' })
  const channel = await waitFor(() => currentChannelId(driver), { what: 'the channel of the shell' })
  await waitForShell(driver, channel, 'route')
  await run(driver, 'echo nv-$((6*7))')
  await waitForLine(driver, channel, /^nv-42$/)
  return { hostPath: (await tabPaths(driver)).find((p) => p.startsWith(hostPath.split('#')[0])) ?? hostPath, channel }
}

test('through the HTTP proxy the host page connects and the shell runs', async () => {
  await hostPageAndShell('nv-docker-http')
  // the Engine's requests in absolute form, and the shell's CONNECT, both to the Engine
  const log = readLog(peers.http.log)
  assert.match(log, new RegExp(`GET http://127\\.0\\.0\\.1:${peers.engine.port}/`), 'plain requests through tinyproxy')
  assert.match(log, new RegExp(`CONNECT 127\\.0\\.0\\.1:${peers.engine.port}`), "the shell's CONNECT through tinyproxy")
})

test('through the SOCKS5 proxy the host page connects and the shell runs', async () => {
  const before = (readLog(peers.socks.log).match(new RegExp(`tcp/connect .* 127\\.0\\.0\\.1\\.${peers.engine.port}$`, 'gm')) ?? []).length
  await hostPageAndShell('nv-docker-socks')
  const after = (readLog(peers.socks.log).match(new RegExp(`tcp/connect .* 127\\.0\\.0\\.1\\.${peers.engine.port}$`, 'gm')) ?? []).length
  // at least the list's network connection and the shell's own
  assert.ok(after >= before + 2, `dante passed ${after - before} connections to the Engine`)
})

/** The session list, showing the sessions of kind `filter` ("SSH", "DOCKER"). */
async function sessionList(filter) {
  await showSessionList(driver)
  await pageShown(driver, '.page-session')
  const select = '.page-session .top-row .n-base-selection'
  const text = await driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? ''`, select)
  if (!text.includes(filter)) await choose(driver, select, filter, 0)
  await waitFor(async () => (await driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? ''`, select)).includes(filter), {
    what: `the ${filter} filter`,
  })
}

/** Closes the tab whose full path is `fullPath` with its close button. */
async function closeTab(fullPath) {
  const button = await driver.findElement(By.css(`.global-side-tab .tab-item[data-full-path="${fullPath}"] .close`))
  await settled(driver)
  await button.click()
  await waitFor(async () => !(await tabPaths(driver)).includes(fullPath), { what: `the tab ${fullPath} to close` })
}

test('through the jump host the shell runs, and keeps running once its host page has closed', async () => {
  const jumpDir = path.join(desktop.root, 'sshd')
  await sessionList('DOCKER')
  await createSshSession(driver, { name: 'nv-jump', port: peers.sshd.port, user: peers.sshd.user, password: peers.sshd.password })
  await createDockerSession(driver, { name: 'nv-docker-jump', port: peers.engine.port, proxy: { kind: 'JumpHost', session: 'nv-jump' } })
  const { hostPath, channel } = await hostPageAndShell('nv-docker-jump')
  assert.equal(sshdConnections(jumpDir), 1, 'one private SSH connection carries the page and the shell')

  // the page goes; the shell keeps the connection and still answers
  await closeTab(hostPath)
  const shellPath = (await tabPaths(driver)).find((p) => p.includes(`channelId=${channel}`) || p.toLowerCase().includes(channel))
  assert.ok(shellPath, JSON.stringify(await tabPaths(driver)))
  const shellTab = await driver.findElement(By.css(`.global-side-tab .tab-item[data-full-path="${shellPath}"]`))
  await settled(driver)
  await shellTab.click()
  await focusTerminal(driver)
  await run(driver, 'echo nv-after-$((6*8))')
  await waitForLine(driver, channel, /^nv-after-48$/)
  assert.equal(sshdConnections(jumpDir), 1)

  await closeTab(shellPath)
})

test('a refresh pressed while the host page opens, and a tab closed while it opens, leave no share of the connection behind', async () => {
  const slowDir = path.join(desktop.root, 'sshd-slow')
  await sessionList('DOCKER')
  await createSshSession(driver, { name: 'nv-jump-slow', port: peers.slowLink.port, user: peers.slowSshd.user, password: peers.slowSshd.password })
  await createDockerSession(driver, { name: 'nv-docker-slow', port: peers.engine.port, proxy: { kind: 'JumpHost', session: 'nv-jump-slow' } })
  assert.equal(sshdConnections(slowDir), 0)
  await recordDockerCalls(driver)
  const opens = async () => (await recorded(driver)).calls.filter((c) => c.cmd === 'docker_open')
  const pendingOpen = (count) =>
    waitFor(async () => {
      const o = await opens()
      return o.length === count && o[count - 1].answer === null ? o[count - 1] : null
    }, { timeout: 15000, what: `docker_open number ${count} on its way` })

  // " 刷新 " pressed once while the first open is still on its way over the slow link
  const first = await openDockerSession(driver, 'nv-docker-slow', { connected: false })
  await pendingOpen(1)
  const refresh = (await visible(driver, '.page-docker .docker-header button[aria-label="刷新"]'))[0]
  await settled(driver)
  await refresh.click()
  await waitFor(async () => (await headerState(driver))?.tag === '已连接', { timeout: 60000, what: '"已连接" over the slow link' })
  assert.equal((await opens()).length, 1, 'one open for the page')
  assert.equal(sshdConnections(slowDir), 1)
  const firstPath = (await tabPaths(driver)).find((p) => p.startsWith(first.split('#')[0])) ?? first
  await closeTabOf(driver, firstPath)
  // the page's one share given back, the back end ends the private SSH connection
  await waitFor(() => sshdConnections(slowDir) === 0, { timeout: 20000, what: `no SSH connection left on the jump server (${sshdConnections(slowDir)})` })

  // the tab closed while its open is on its way: what the open returns is closed once it answers
  const second = await openDockerSession(driver, 'nv-docker-slow', { connected: false })
  const open = await pendingOpen(2)
  const secondPath = (await tabPaths(driver)).find((p) => p.startsWith(second.split('#')[0])) ?? second
  await closeTabOf(driver, secondPath)
  const answered = await waitFor(async () => (await opens()).find((c) => c.id === open.id && c.answer !== null), { timeout: 60000, what: 'the open to answer' })
  assert.equal(answered.answer, 'ok', JSON.stringify(answered))
  const close = await waitFor(async () => (await recorded(driver)).calls.find((c) => c.cmd === 'docker_close' && c.at >= answered.at), { timeout: 10000, what: 'docker_close of the late open' })
  assert.equal(JSON.parse(close.args).connectionKey, answered.reply.value)
  await waitFor(() => sshdConnections(slowDir) === 0, { timeout: 20000, what: `no SSH connection left on the jump server (${sshdConnections(slowDir)})` })
  // nothing else was asked of the connection, and nothing said about it
  const after = await recorded(driver)
  assert.deepEqual(after.calls.filter((c) => c.at >= open.at).map((c) => c.cmd), ['docker_open', 'docker_close'])
})

const footerTab = (label) => clickFooterTab(driver, label)

const footerRows = () =>
  driver.executeScript(
    `return [...document.querySelectorAll('.docker-info-page tbody tr.n-data-table-tr')].filter((r) => r.offsetParent).map((r) => [...r.children].map((c) => c.textContent.trim()))`,
  )

/** Clicks the icon button named `label` (its tooltip) in the footer row of container `name`. */
async function footerButton(name, label) {
  const row = await waitFor(
    async () => {
      for (const r of await visible(driver, '.docker-info-page tbody tr.n-data-table-tr')) {
        const cells = await r.findElements(By.css('td'))
        if (cells.length > 1 && (await cells[1].getText()).trim() === name) return r
      }
      return null
    },
    { what: `the footer row ${name}` },
  )
  const button = await waitFor(
    async () => {
      return (await row.findElements(By.css(`button[aria-label="${label}"]`)))[0] ?? null
    },
    { what: `the footer button ${label} of ${name}` },
  )
  await driver.executeScript('window.$message?.destroyAll()')
  // every message from here on, also those gone again before a failure is reported
  await driver.executeScript(`window.__footerMessages = []; window.__footerWatch?.disconnect(); window.__footerWatch = new MutationObserver(() => document.querySelectorAll('.n-message__content').forEach((e) => window.__footerMessages.includes(e.textContent.trim()) || window.__footerMessages.push(e.textContent.trim()))); window.__footerWatch.observe(document.body, { childList: true, subtree: true })`)
  await driver.executeScript(`arguments[0].scrollIntoView({ block: 'center', inline: 'center' })`, button)
  await settled(driver)
  await button.click()
}

/** Waits for the message `text` after a footer action; a failure names every message it showed. */
async function footerMessage(text) {
  try {
    await waitMessage(driver, text, 30000)
  } catch (e) {
    throw new Error(`${e.message}; seen: ${JSON.stringify(await driver.executeScript('return window.__footerMessages'))}`)
  }
}

const footerStatus = async (name) => (await footerRows()).find((cells) => cells[1] === name)?.[3]

test("the SSH footer's Docker tab manages the host's containers with its docker command line", async () => {
  await sessionList('SSH')
  await createSshSession(driver, { name: 'nv-ssh-docker', port: peers.sshd.port, user: peers.sshd.user, password: peers.sshd.password })
  const channel = await openSession(driver, 'nv-ssh-docker')
  await waitForShell(driver, channel)
  await footerTab('Docker')
  // the first poll runs at once, without a click; the bound is generous (each poll logs in to the
  // SSH host's docker client, which asks the Engine), the speed is not what is checked here
  let shown = []
  const rows = await waitFor(
    async () => {
      shown = await footerRows()
      return shown.length === engineNames().length ? shown : null
    },
    { timeout: 20000, what: 'the containers in the footer' },
  ).catch(async (e) => {
    throw new Error(`${e.message}; shown: ${JSON.stringify(shown)}; engine: ${JSON.stringify(engineNames())}; messages: ${JSON.stringify(await driver.executeScript(`return [...document.querySelectorAll('.n-message__content')].map((e) => e.textContent)`))}`)
  })
  assert.deepEqual(rows.map((cells) => cells[1]).sort(), engineNames())
  assert.match(await footerStatus('nv-sleep'), /^Up /)

  await footerButton('nv-quick', '停止容器')
  await footerMessage('容器 nv-quick 停止命令已发送')
  await waitFor(async () => /^Exited /.test((await footerStatus('nv-quick')) ?? ''), { what: 'nv-quick shown stopped' })
  await footerButton('nv-quick', '启动容器')
  await footerMessage('容器 nv-quick 启动命令已发送')
  await waitFor(async () => /^Up /.test((await footerStatus('nv-quick')) ?? ''), { what: 'nv-quick shown running' })

  // no confirmation
  await footerButton('nv-gone', '删除容器')
  await footerMessage('容器 nv-gone 删除命令已发送')
  assert.ok(!engineNames().includes('nv-gone'))

  // the command is typed on the prompt line, not run
  await footerButton('nv-sleep', '打开终端')
  const typed = await waitForLine(driver, channel, /docker exec -it '[0-9a-f]+' \/bin\/bash$/)
  const id = /'([0-9a-f]+)'/.exec(typed)[1]
  assert.ok(peers.engine.cli('inspect', 'nv-sleep', '--format', '{{.Id}}').startsWith(id), `${id} is nv-sleep's id`)
  assert.match(typed, /[$#] docker exec -it '[0-9a-f]+' \/bin\/bash$/)
  assert.equal((await lines(driver, channel, 60)).at(-1), typed, 'nothing ran after it')
})
