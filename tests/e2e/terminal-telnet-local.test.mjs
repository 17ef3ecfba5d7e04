// Telnet and the built-in local shells: each opens from the session list into a terminal tab that
// runs typed commands. One app run, a real busybox telnetd.
import { test, before, after } from 'node:test'
import path from 'node:path'
import {
  choose,
  clickButton,
  fill,
  focusTerminal,
  modalsGone,
  openSession,
  pageShown,
  run,
  sessionRowNames,
  startTelnetd,
  waitFor,
  waitForLine,
  waitForShell,
  waitMessage,
  showSessionList,
  startSignedInApp,
  stopSignedInApp,
} from './lib/session-helpers.mjs'
import { assertLegible } from './lib/legibility.mjs'

let desktop
let driver
let telnetd

before(async () => {
  ;({ desktop, driver, peer: telnetd } = await startSignedInApp((root) => startTelnetd(path.join(root, 'telnetd'))))
})
after(() => stopSignedInApp({ desktop, peer: telnetd }))

const goToSessions = () => showSessionList(driver)

test('a Telnet session made through its form runs typed commands', async () => {
  await clickButton(driver, '新会话')
  await choose(driver, '.base-session .base-left .n-base-selection', 'Telnet')
  await fill(driver, '输入主机名称', 'nv-telnet')
  await fill(driver, '请输入主机IP地址', '127.0.0.1')
  await fill(driver, '请输入端口号', telnetd.port)
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')
  await modalsGone(driver)
  await choose(driver, '.page-session .top-row .n-base-selection', 'TELNET', 0)
  await waitFor(async () => (await sessionRowNames(driver)).includes('nv-telnet'), { what: 'the Telnet row' })
  await assertLegible(driver, 'session list filtered by type')
  const id = await openSession(driver, 'nv-telnet')
  await waitForShell(driver, id, 'telnet')
  await assertLegible(driver, 'Telnet tab')
})

test('a built-in local shell row opens a shell with a TERM', async () => {
  await goToSessions()
  // The list page comes back through its transition; the choice is made once it is over.
  await pageShown(driver, '.page-session')
  const filter = '.page-session .top-row .n-base-selection'
  await choose(driver, filter, 'SHELL', 0)
  await waitFor(
    async () => (await driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? ''`, filter)).includes('SHELL'),
    { what: 'the SHELL filter' },
  )
  // Until the new list arrives the Telnet rows are still shown.
  const names = await waitFor(async () => {
    const n = await sessionRowNames(driver)
    return n.length > 0 && !n.includes('nv-telnet') ? n : null
  }, { what: 'the local shells' })
  const shell = names.find((n) => /bash/i.test(n)) ?? names[0]
  const id = await openSession(driver, shell)
  await waitForShell(driver, id, 'local')
  await focusTerminal(driver)
  await run(driver, 'echo "term=$TERM"')
  // the terminal type the pseudo terminal of a local shell is given
  await waitForLine(driver, id, /^term=xterm-256color$/)
  await assertLegible(driver, 'local shell tab')
})
