// A monitored SSH session used like a user would: the resource strip and its cards, the footer's
// process list (search, end, a stale row), the traffic groups and the login history, and the
// remote shell history landing in the local database. One app run against a real sshd.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { invoke, sourceDir } from './lib/harness.mjs'
import { encodePng } from './lib/png.mjs'
import { windowPicture } from './lib/x-picture.mjs'
import { assertLegible } from './lib/legibility.mjs'
import { clickFooterTab, shownWithText } from './lib/by-text.mjs'
import {
  By,
  clickButton,
  createSshSession,
  openSession,
  run,
  settled,
  startSshd,
  startSignedInApp,
  stopSignedInApp,
  visible,
  waitFor,
  waitForLine,
  waitForShell,
  waitMessage,
  choose,
  fill,
  focusTerminal,
} from './lib/session-helpers.mjs'

let desktop
let driver
let sshd
let channel
let home
const socatPids = []

// the peers' shell library is bash (its free-port pick draws on $RANDOM, which plain sh lacks)
const sh = (command) => execFileSync('bash', ['-c', command], { encoding: 'utf8' }).trim()
const alive = (pid) => sh(`ps -o stat= -p ${pid} | grep -v Z || true`) !== ''
const historyLines = ['echo nv-history-one', 'ls -la /tmp', 'echo nv-history-two']

before(async () => {
  ;({ desktop, driver, peer: sshd } = await startSignedInApp((root) => startSshd(path.join(root, 'sshd'))))
  home = sh(`getent passwd ${sshd.user} | cut -d: -f6`)
  // A server keeps the scripts it first received: start from none, with a known history.
  sh(`rm -rf '${home}/.norvik'`)
  execFileSync('sh', ['-c', `cat > '${home}/.bash_history' && chown ${sshd.user} '${home}/.bash_history'`], {
    input: historyLines.join('\n') + '\n',
  })
})

after(async () => {
  // Other suites open this user's terminals: take the shell hook out again.
  try {
    for (const pid of socatPids) sh(`pkill -P ${pid} || true; kill ${pid} || true`)
    sh(
      `sed -i '/norvik-shell-hook/d' '${home}/.bashrc' '${home}/.profile' '${home}/.bash_profile' '${home}/.bash_login' 2>/dev/null; rm -rf '${home}/.norvik'; pkill -u ${sshd.user} -f '^sleep 4242$' || true`,
    )
  } finally {
    await stopSignedInApp({ desktop, peer: sshd })
  }
})

async function gaugeValues() {
  return driver.executeScript(`return [...document.querySelectorAll('.vertical-monitor .gauge .value')].filter((e) => e.offsetParent).map((e) => e.textContent)`)
}

test('a monitored SSH tab fills the strip and its cards', async () => {
  await createSshSession(driver, { name: 'nv-monitor', port: sshd.port, user: sshd.user, password: sshd.password, monitor: true, initScript: true })
  channel = await openSession(driver, 'nv-monitor')
  await waitForShell(driver, channel)

  // The memory in use is never 0 %: the first sample has come once it shows more.
  const values = await waitFor(
    async () => {
      const v = await gaugeValues()
      return v.length === 3 && v[1] !== '0% ' ? v : null
    },
    { timeout: 30000, what: 'the three gauges with a sample' },
  )
  for (const v of values) assert.match(v, /^\d+% $/)

  const toggle = (await visible(driver, '.vertical-monitor .toggle'))[0]
  await settled(driver)
  await toggle.click()
  await waitFor(async () => (await visible(driver, '.vertical-monitor .cards')).length > 0, { what: 'the cards' })
  const system = await waitFor(
    async () => {
      const text = await driver.executeScript(`return document.querySelector('.vertical-monitor .card.system')?.textContent ?? ''`)
      return text.includes('Linux') && /运行时间: \S/.test(text) ? text : null
    },
    { timeout: 15000, what: 'the system card' },
  )
  assert.match(system, / 运行时间: \d+(分钟|小时|天|个月|年)/)
  // the server's online cores, one "cpuN" line each, whatever the cores this process may run on
  const cores = sh("grep -c '^cpu[0-9]' /proc/stat")
  await waitFor(
    () => driver.executeScript(`return [...document.querySelectorAll('.vertical-monitor .n-collapse-item__header')].some((e) => e.textContent.includes(arguments[0]))`, `CPU 核心 (${cores})`),
    { what: `"CPU 核心 (${cores})"` },
  )

  // The disks shown are the devices of the newest sample.
  const answer = await invoke(driver, 'ssh_terminal_get_brief_resource_info_list', { channelId: channel })
  assert.ok(answer.ok, JSON.stringify(answer))
  const chart = answer.value
  const expected = chart.disks.map((d) => d.name)
  assert.ok(expected.length > 0, JSON.stringify(chart.disks))
  const shown = await waitFor(
    async () => {
      const names = await driver.executeScript(`return [...document.querySelectorAll('.vertical-monitor .disk-device')].map((e) => e.textContent.trim())`)
      return names.length === expected.length ? names : null
    },
    { what: 'the disks' },
  )
  assert.deepEqual(shown, expected)
  await assertLegible(driver, 'SSH tab with the monitor cards')

  // A mount point copied from its disk's list is on the clipboard (the copy icon shows on hover).
  const header = await waitFor(
    async () => {
      for (const h of await visible(driver, '.vertical-monitor .disk .n-collapse-item__header')) if (/挂载点 \([1-9]\d*\)/.test(await h.getText())) return h
      return null
    },
    { what: 'a disk with mount points' },
  )
  await settled(driver)
  await header.click()
  const row = await waitFor(async () => (await visible(driver, '.vertical-monitor .mount'))[0], { what: 'a mount' })
  const mount = await driver.executeScript(`return arguments[0].querySelector('.mount-point').textContent.trim()`, row)
  await driver.executeScript(`arguments[0].scrollIntoView({ block: 'center' })`, row)
  await settled(driver)
  await driver.actions().move({ origin: row }).perform()
  const copy = await waitFor(async () => ((await row.findElement(By.css('.copy')).isDisplayed()) ? row.findElement(By.css('.copy')) : null), {
    what: 'the copy icon',
  })
  await copy.click()
  await waitMessage(driver, '已复制')
  const clip = () => {
    try {
      return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: desktop.env, encoding: 'utf8', timeout: 5000 })
    } catch {
      return null
    }
  }
  await waitFor(() => clip() === mount, { what: `the mount ${mount} on the clipboard` })
  await settled(driver)
  await toggle.click()
})

const footerTab = (label) => clickFooterTab(driver, label)

/** The visible rows of a panel's table, each as its cells' texts. */
async function tableRows(css) {
  return driver.executeScript(
    `return [...document.querySelectorAll(arguments[0] + ' tbody tr.n-data-table-tr')].filter((r) => r.offsetParent).map((r) => [...r.children].map((c) => c.textContent.trim()))`,
    css,
  )
}

/** Starts `sleep 4242` in the terminal in the background; its pid. */
async function startSleep(tag) {
  await focusTerminal(driver)
  await run(driver, `sleep 4242 & echo nv-${tag}-pid:$!`)
  const line = await waitForLine(driver, channel, new RegExp(`^nv-${tag}-pid:\\d+$`))
  return line.split(':')[1]
}

async function rowOf(pid) {
  return waitFor(
    async () => {
      // The first cell: the virtual list's rows themselves take no pointer.
      for (const r of await driver.findElements(By.css('.process-manager tbody tr.n-data-table-tr'))) {
        const cell = await r.findElement(By.css('td')).catch(() => null)
        if (cell && (await cell.getText().catch(() => '')).trim() === pid && (await cell.isDisplayed().catch(() => false))) return cell
      }
      return null
    },
    { what: `the process row ${pid}` },
  )
}

async function endFromMenu(pid) {
  const row = await rowOf(pid)
  await settled(driver)
  await driver.actions().contextClick(row).perform()
  const entry = await shownWithText(driver, '.n-dropdown-option', '终止进程', { what: 'the menu entry 终止进程' })
  await settled(driver)
  await entry.click()
  await waitFor(
    () => driver.executeScript(`return [...document.querySelectorAll('.n-dialog__content')].some((e) => e.textContent.trim() === arguments[0])`, `确认终止PID:${pid}进程吗?`),
    { what: 'the confirmation' },
  )
  await clickButton(driver, '确定')
}

test('the process tab lists, searches and ends processes', async () => {
  const first = await startSleep('first')
  await footerTab('进程管理')
  await waitFor(async () => (await tableRows('.process-manager')).length > 1, { timeout: 15000, what: 'the process list' })
  await assertLegible(driver, 'SSH footer, 进程管理')

  await fill(driver, '搜索进程', 'sleep 4242')
  await waitFor(
    async () => {
      const rows = await tableRows('.process-manager')
      return rows.length === 1 && rows[0][0] === first ? rows : null
    },
    { timeout: 15000, what: 'the one sleep' },
  )
  // The footer now covers the terminal: the second one is started beside it.
  const second = sh(`su -s /bin/sh ${sshd.user} -c 'sleep 4242 >/dev/null 2>&1 & echo $!'`)
  await waitFor(async () => (await tableRows('.process-manager')).length === 2, { timeout: 15000, what: 'both sleeps' })

  // Locked, the ended process keeps its row: ending it again fails with the server's text.
  await clickButton(driver, '锁定')
  await endFromMenu(first)
  await waitFor(() => !alive(first), { what: `process ${first} to end` })
  await endFromMenu(first)
  await waitMessage(driver, `${first} 终止失败 err msg:[终止任务失败]`)
  await clickButton(driver, '解锁')
  await waitFor(
    async () => {
      const rows = await tableRows('.process-manager')
      return rows.length === 1 && rows[0][0] === second
    },
    { timeout: 15000, what: 'the list without the ended process' },
  )
  assert.ok(alive(second))
  sh(`kill ${second}`)
})

// The login is not root, so `ss` names no process for any socket it does not own, sshd's and the
// terminal's own connection among them, and none is listed: the host's true answer is an empty
// list. The table takes it as any other and leaves its loading state.
test('the traffic tab leaves its loading state on an empty answer of the real sshd', async () => {
  assert.notEqual(sh(`ss -Htn state established '( sport = :${sshd.port} )'`), '', 'the terminal has a connection to sshd')
  const seen = sh(`su -s /bin/sh ${sshd.user} -c 'ss -Haptn' | grep -c 'users:' || true`)
  assert.equal(seen, '0', `${sshd.user} sees the process of a socket: the answer would not be empty`)

  await footerTab('流量监控')
  // The first tick goes out at once and takes about a second; three more ticks are plenty.
  await waitFor(
    () =>
      driver.executeScript(`
        const groups = document.querySelector('.process-traffic-analysis .groups')
        const wrapper = groups?.querySelector('.n-data-table-wrapper')
        return !!wrapper && !groups.querySelector('.n-data-table--loading, .n-data-table-loading-wrapper, .n-base-loading') &&
          getComputedStyle(wrapper).opacity === '1'`),
    { timeout: 8000, what: 'the traffic groups out of their loading state' },
  )
  assert.deepEqual(await tableRows('.process-traffic-analysis .groups'), [])
  assert.equal(
    await driver.executeScript(`return !!document.querySelector('.process-traffic-analysis .groups .n-data-table-empty')?.offsetParent`),
    true,
    'the groups table shows its empty state',
  )
  for (const dark of [true, false]) {
    assert.equal((await invoke(driver, 'plugin:event|emit', { event: 'app-theme-dark-mode', payload: { darkMode: dark } })).ok, true)
    await settled(driver)
    writeFileSync(`/tmp/norvik-e2e-traffic-${dark ? 'dark' : 'light'}.png`, encodePng(windowPicture(desktop)))
    await assertLegible(driver, `SSH footer, 流量监控 with nothing listed (${dark ? 'dark' : 'light'})`)
  }
  assert.equal((await invoke(driver, 'plugin:event|emit', { event: 'app-theme-dark-mode', payload: { darkMode: true } })).ok, true)
})

test('the traffic tab groups a connection under its listener, the login tab shows the session', async () => {
  // sshd makes the user's own session process undumpable, so `ss -p` names no process for the
  // terminal's connection: a server and a client of the user's own carry the bytes instead.
  const port = sh(`. '${path.join(sourceDir, 'tests/peers/common.sh')}'; free_port 127.0.0.1`)
  const started = sh(
    `su -s /bin/sh ${sshd.user} -c "socat TCP-LISTEN:${port},bind=127.0.0.1,reuseaddr,fork SYSTEM:'while head -c 1000000 /dev/zero; do sleep 0.1; done' >/dev/null 2>&1 & echo \\$!"`,
  )
  socatPids.push(started)
  await waitFor(() => sh(`ss -Htln 'sport = :${port}'`) !== '', { what: 'the socat server' })
  socatPids.push(sh(`su -s /bin/sh ${sshd.user} -c "socat -u TCP:127.0.0.1:${port} /dev/null >/dev/null 2>&1 & echo \\$!"`))

  await footerTab('流量监控')
  await fill(driver, '端口', port)
  const group = await waitFor(
    async () => {
      const cells = await driver.findElements(By.css('.process-traffic-analysis .groups tbody tr.n-data-table-tr td'))
      for (const c of cells) if (await c.isDisplayed().catch(() => false)) return c
      return null
    },
    { timeout: 20000, what: 'the traffic group of the socat server' },
  )
  await settled(driver)
  await group.click()
  const details = await waitFor(
    async () => {
      const rows = await tableRows('.process-traffic-analysis .details')
      return rows.length > 0 ? rows : null
    },
    { what: 'the connection details' },
  )
  assert.ok(
    details.some((cells) => cells[1] === 'socat' && cells[2] === '127.0.0.1' && cells[3] === port && /^\d+$/.test(cells[0])),
    JSON.stringify(details),
  )
  await assertLegible(driver, 'SSH footer, 流量监控')

  await footerTab('登录日志')
  await waitFor(async () => (await tableRows('.user-login-info')).length > 0, { timeout: 15000, what: 'the logins' })
  const all = (await tableRows('.user-login-info')).length
  await choose(driver, '.user-login-info .n-select', '在线')
  const online = await waitFor(
    async () => {
      const rows = await tableRows('.user-login-info')
      return rows.length > 0 && rows.every((cells) => cells[6] === '在线') ? rows : null
    },
    { what: 'the sessions online' },
  )
  assert.ok(online.some((cells) => cells[0] === sshd.user && cells[5] === '127.0.0.1'), JSON.stringify(online))
  const tag = await driver.executeScript(`return document.querySelector('.user-login-info .n-tag')?.textContent ?? ''`)
  assert.match(tag, new RegExp(`^ 总计: ${online.length} 条记录  \\(共 \\d+ 条\\) $`))
  assert.ok(all >= online.length)
  await assertLegible(driver, 'SSH footer, 登录日志')
})

test('the remote shell history lands in the session history', async () => {
  const db = path.join(desktop.env.XDG_DATA_HOME, 'norvik', 'local.db')
  // Imported lines are of type "0", in the file's order (a shell of another suite ending meanwhile
  // may append its own lines to the same file).
  const imported = () =>
    sh(`sqlite3 -separator '|' '${db}' 'SELECT cmd, type FROM history_cmd ORDER BY "index"'`)
      .split('\n')
      .filter((l) => l.endsWith('|0'))
  await waitFor(() => imported().length >= historyLines.length, { timeout: 15000, what: 'the imported history' })
  assert.deepEqual(imported().slice(0, historyLines.length), historyLines.map((l) => `${l}|0`))
})
