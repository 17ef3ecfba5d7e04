// A large download over a 20 ms round trip (tests/peers/delay_relay.sh in front of the sshd),
// cancelled from the title bar's transfer list while it runs.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs'
import { sourceDir } from './lib/harness.mjs'
import { createSshSession, openSession, showSessionList, startSshd, startSignedInApp, stopSignedInApp, waitFor, waitForShell } from './lib/session-helpers.mjs'
import { transferPanel } from './lib/transfer-panel.mjs'

let desktop
let driver
let peers
let root
let local
let panel
const uid = Number(execFileSync('id', ['-u', 'nvtest'], { encoding: 'utf8' }).trim())
const relayScript = path.join(sourceDir, 'tests/peers/delay_relay.sh')

// The server and the relay holding each direction 10 ms; stopped together.
function startPeers(dir) {
  const sshd = startSshd(path.join(dir, 'sshd'))
  const relayDir = path.join(dir, 'relay')
  try {
    const relayPort = Number(execFileSync('bash', [relayScript, 'start', relayDir, String(sshd.port), '--delay-ms', '10'], { encoding: 'utf8' }).trim())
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
  root = mkdtempSync('/tmp/norvik-fts-e2e-')
  chownSync(root, uid, -1)
  execFileSync('bash', ['-c', `head -c ${512 * 1024 * 1024} /dev/urandom > '${root}/big.bin' && chown nvtest '${root}/big.bin'`])
  local = mkdtempSync('/tmp/norvik-fts-local-')
  mkdirSync(path.join(local, 'save'))
  panel = transferPanel(driver)
  await createSshSession(driver, { name: 'nv-slow', port: peers.relayPort, user: peers.user, password: peers.password })
})
after(async () => {
  await stopSignedInApp({ desktop, peer: peers })
  for (const dir of [root, local]) if (dir) rmSync(dir, { recursive: true, force: true })
})

async function openTab(name) {
  await showSessionList(driver)
  const channelId = await openSession(driver, name)
  await waitForShell(driver, channelId)
  await panel.openSftpTab()
  // The panel's first listing (it follows the shell's directory) is in before a path is typed.
  await waitFor(async () => (await driver.executeScript(`return document.querySelectorAll('[data-testid="fm-table"] tbody tr').length`)) > 0, {
    timeout: 30000,
    what: 'the first listing',
  })
  await panel.panelReady()
  return channelId
}

test('a download over a slow link cancelled from the transfer list leaves no file', async () => {
  await openTab('nv-slow')
  await panel.goTo(root)
  await panel.rowsAre(['big.bin'], 'the server directory')
  await panel.answerNextDialog(path.join(local, 'save'))
  await panel.rightClickRow(root, 'big.bin')
  await panel.menuItem('下载')
  await panel.openTransferList()
  await panel.transferShows('big.bin', '下载中', 'the running download')
  // The row holds its name, bar and speed (none spills over the next row or out of the list), and
  // its percentage reads on one line.
  const layout = await driver.executeScript(`
    const row = [...document.querySelectorAll('.transfer-row')].find((r) => r.offsetParent && r.textContent.includes('big.bin'))
    const box = row.getBoundingClientRect()
    const spilled = [...row.querySelectorAll('.transfer-main > *')].filter((e) => {
      const b = e.getBoundingClientRect()
      return b.top < box.top - 0.5 || b.bottom > box.bottom + 0.5
    })
    const percent = row.querySelector('.transfer-progress span')
    return {
      spilled: spilled.map((e) => e.textContent.trim()),
      percentOnOneLine: percent.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(percent).fontSize),
    }`)
  assert.deepEqual(layout, { spilled: [], percentOnOneLine: true }, 'the running download reads whole')
  // Rows are keyed by transfer, so each progress record patches the same row and its cross stays
  // the element found here until the press.
  const cancel = await driver.executeScript(
    `return [...document.querySelectorAll('.transfer-row')].find((r) => r.offsetParent && r.textContent.includes('big.bin'))?.querySelector('.transfer-actions button:last-child') ?? null`,
  )
  assert.ok(cancel, 'the running download has a cancel button')
  await cancel.click()
  await waitFor(async () => (await panel.transferRows()).every((r) => !r.name.startsWith('big.bin')), { what: 'the entry to go' })
  await waitFor(() => readdirSync(path.join(local, 'save')).length === 0, { timeout: 60000, what: 'the partial file to go' })
  assert.ok(!existsSync(path.join(local, 'save/big.bin')))
})
