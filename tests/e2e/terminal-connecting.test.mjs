// Typing while an SSH tab connects: a command and Enter typed the moment the tab takes the keys,
// before its shell opens, wait for the shell and run there once, on the tab's one connection; the
// same holds while a tab reconnects after its shell ended. One app run against a real sshd of its
// own, so every login it logs is this file's, reached through a relay that holds each direction
// 250 ms: the login's round trips keep the tab connecting for seconds, far longer than the typing.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { readFileSync, rmSync, writeFileSync } from 'node:fs'
import { invoke, sourceDir } from './lib/harness.mjs'
import { encodePng } from './lib/png.mjs'
import { windowPicture } from './lib/x-picture.mjs'
import {
  By,
  Key,
  channelIds,
  createSshSession,
  currentChannelId,
  doubleClick,
  focusTerminal,
  lines,
  run,
  sessionRow,
  settled,
  sshdConnections,
  startSignedInApp,
  startSshd,
  stopSignedInApp,
  terminalFocused,
  type,
  waitFor,
  waitForLine,
  waitForShell,
} from './lib/session-helpers.mjs'

let desktop
let driver
let peers
let sshdDir
const relayScript = path.join(sourceDir, 'tests/peers/delay_relay.sh')

// The server and the relay in front of it; stopped together.
function startPeers(root) {
  sshdDir = path.join(root, 'sshd')
  const sshd = startSshd(sshdDir)
  const relayDir = path.join(root, 'relay')
  try {
    const relayPort = Number(execFileSync('bash', [relayScript, 'start', relayDir, String(sshd.port), '--delay-ms', '250'], { encoding: 'utf8' }).trim())
    return {
      ...sshd,
      relayPort,
      stop: () => {
        try {
          execFileSync('bash', [relayScript, 'stop', relayDir])
        } finally {
          sshd.stop()
        }
      },
    }
  } catch (e) {
    sshd.stop()
    throw e
  }
}

before(async () => {
  ;({ desktop, driver, peer: peers } = await startSignedInApp(startPeers))
})
after(() => stopSignedInApp({ desktop, peer: peers }))

// the server's own record: one line per login it let in
const logins = () => (readFileSync(path.join(sshdDir, 'sshd.log'), 'utf8').match(/Accepted \w+ for nvtest/g) ?? []).length
const notices = ['正在重新连接，请稍候...', '连接失败！按回车键重新连接...', '通道关闭']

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

/** A command line whose output is `nv-<tag>-42` and which appends one line to `file` on the server. */
const marked = (tag, file) => `echo ${tag} >> ${file}; echo nv-${tag}''-$((6*7))`

/** How many lines of the terminal are exactly the command's output. */
async function outputs(id, tag) {
  return (await lines(driver, id, 200)).filter((l) => l === `nv-${tag}-42`).length
}

test('a command and Enter typed as the tab appears run once, on the tab\'s one connection', async () => {
  const file = `/tmp/nv-connecting-${process.pid}-${Date.now()}`
  rmSync(file, { force: true })
  await createSshSession(driver, { name: 'nv-connecting', port: peers.relayPort, user: peers.user, password: peers.password })
  assert.equal(logins(), 0, 'no login before the tab opens')

  // One double click on the row, then the keys as soon as the new tab's terminal has them.
  await waitFor(() => driver.executeScript(`return !document.querySelector('.page-session .n-data-table--loading')`), {
    what: 'the session list to load',
  })
  const cell = await (await sessionRow(driver, 'nv-connecting')).findElement(By.css('td:nth-child(2)'))
  await settled(driver, 'the session list to settle')
  await doubleClick(driver, cell)
  const id = await terminalFocused(driver)
  // the premise: the tab's terminal has not even started its open, so nothing has connected yet
  assert.deepEqual(await channelIds(driver), [], 'the keys are typed before the tab connects')
  await type(driver, marked('ahead', file), Key.ENTER)
  assert.deepEqual(await lines(driver, id), [], 'the shell had not opened when Enter was typed')

  await waitForLine(driver, id, /^nv-ahead-42$/, { timeout: 30000 })
  // the same shell goes on answering; by now a reconnect the Enter had started would have shown
  await waitForShell(driver, id, 'after-ahead')
  const shown = await lines(driver, id, 200)
  for (const notice of notices) assert.ok(!shown.some((l) => l.includes(notice)), `"${notice}" in ${JSON.stringify(shown)}`)
  assert.equal(await outputs(id, 'ahead'), 1, `the output once: ${JSON.stringify(shown)}`)
  assert.equal(readFileSync(file, 'utf8'), 'ahead\n', 'the command ran once on the server')
  assert.equal(logins(), 1, 'one login')
  assert.equal(sshdConnections(sshdDir), 1, 'one open connection')
  assert.equal(await currentChannelId(driver), id)
  rmSync(file, { force: true })
  await shoot('typed-ahead')
})

test('a command typed while the tab reconnects after its shell ended runs once in the new shell', async () => {
  const file = `/tmp/nv-reconnecting-${process.pid}-${Date.now()}`
  rmSync(file, { force: true })
  const id = await currentChannelId(driver)
  await focusTerminal(driver)
  await run(driver, 'exit')
  await waitForLine(driver, id, '连接失败！按回车键重新连接...', { timeout: 20000 })
  const failures = (await lines(driver, id, 200)).filter((l) => l.includes('连接失败！按回车键重新连接...')).length

  await type(driver, Key.ENTER)
  await waitForLine(driver, id, '正在重新连接，请稍候...')
  // the command and its Enter, typed while the reconnect runs, wait for the new shell; that Enter
  // starts no second reconnect
  await type(driver, marked('again', file), Key.ENTER)
  const typedAt = await lines(driver, id, 200)
  const sinceHint = typedAt.slice(typedAt.findLastIndex((l) => l.includes('正在重新连接')) + 1)
  assert.ok(!sinceHint.some((l) => /[$#]$/.test(l)), `the new shell had not opened when Enter was typed: ${JSON.stringify(sinceHint)}`)
  await waitForLine(driver, id, /^nv-again-42$/, { timeout: 30000 })
  await waitForShell(driver, id, 'after-again')
  const shown = await lines(driver, id, 200)
  assert.equal(shown.filter((l) => l.includes('正在重新连接，请稍候...')).length, 1, `one reconnect: ${JSON.stringify(shown)}`)
  assert.equal(shown.filter((l) => l.includes('连接失败！按回车键重新连接...')).length, failures, 'no new failure')
  assert.equal(await outputs(id, 'again'), 1, `the output once: ${JSON.stringify(shown)}`)
  assert.equal(readFileSync(file, 'utf8'), 'again\n', 'the command ran once on the server')
  assert.equal(sshdConnections(sshdDir), 1, 'one open connection')
  assert.equal(await currentChannelId(driver), id)
  rmSync(file, { force: true })
  await shoot('typed-while-reconnecting')
})
