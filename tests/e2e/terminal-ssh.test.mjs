// An SSH session made through the form, opened from the list and used like a user would: typed
// output, a wrong stored password, reconnecting after `exit`, swallowed hotkeys, and the list's
// delete and copy, and last a flood of output. One app run against a real sshd for the whole file.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { readFileSync, readdirSync, readlinkSync, existsSync } from 'node:fs'
import { invoke } from './lib/harness.mjs'
import { colourCount } from './lib/png.mjs'
import { viewportBox, windowPicture } from './lib/x-picture.mjs'
import {
  By,
  Key,
  chord,
  clickButton,
  createSshSession,
  currentChannelId,
  focusTerminal,
  lines,
  modalsGone,
  openSession,
  readyForChord,
  run,
  settled,
  sessionRow,
  sessionRowNames,
  sleep,
  startSshd,
  tabTitles,
  type,
  visible,
  waitFor,
  waitForLine,
  waitForPrompt,
  waitForShell,
  waitMessage,
  showSessionList,
  startSignedInApp,
  stopSignedInApp,
} from './lib/session-helpers.mjs'

let desktop
let driver
let sshd

before(async () => {
  ;({ desktop, driver, peer: sshd } = await startSignedInApp((root) => startSshd(path.join(root, 'sshd'))))
})
after(() => stopSignedInApp({ desktop, peer: sshd }))

const goToSessions = () => showSessionList(driver)

/** Whether some process of this machine holds `file` open. */
function openByAnyProcess(file) {
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let fds = []
    try {
      fds = readdirSync(`/proc/${pid}/fd`)
    } catch {
      continue
    }
    for (const fd of fds) {
      try {
        if (readlinkSync(`/proc/${pid}/fd/${fd}`) === file) return true
      } catch {}
    }
  }
  return false
}

test('a wrong stored password leads to the password dialog, and the new one reconnects', async () => {
  // first in the file: a pooled connection of the same user and address would be reused and never
  // try the stored password
  await createSshSession(driver, { name: 'nv-badpwd', port: sshd.port, user: sshd.user, password: 'not-the-password' })
  const id = await openSession(driver, 'nv-badpwd')
  await waitForLine(driver, id, '连接失败！按回车键重新连接...', { timeout: 60000 })
  const field = await waitFor(async () => (await visible(driver, 'input[placeholder="修改127.0.0.1 密码"]')).at(-1), {
    timeout: 20000,
    what: 'the password dialog',
  })
  await field.sendKeys(sshd.password, Key.ENTER)
  await waitForLine(driver, id, '正在重新连接，请稍候...')
  assert.equal(await currentChannelId(driver), id, 'the same channel id')
  await waitForShell(driver, id, 'after-change')
  // the run's first terminal is laid out while its bundled font still loads; its grid must be the
  // loaded font's, or the last rows lie below the element's edge
  const [area, screen] = await driver.executeScript(
    `const a = [...document.querySelectorAll('.terminal-area')].find((e) => e.offsetParent)
     return [a.clientHeight, a.querySelector('.xterm-screen').clientHeight]`,
  )
  assert.ok(screen <= area && screen > area - 40, `a grid ${screen} px high in a terminal ${area} px high`)
})

test('Enter after `exit` reconnects under the same channel id', async () => {
  const id = await currentChannelId(driver)
  await focusTerminal(driver)
  await run(driver, 'exit')
  await waitForLine(driver, id, '连接失败！按回车键重新连接...', { timeout: 20000 })
  await sleep(300)
  await type(driver, Key.ENTER)
  await waitForLine(driver, id, '正在重新连接，请稍候...')
  await waitForShell(driver, id, 'after-exit')
  assert.equal(await currentChannelId(driver), id)
})

test('a session saved through the form opens in a tab and runs typed commands', async () => {
  await goToSessions()
  await createSshSession(driver, { name: 'nv-ssh', port: sshd.port, user: sshd.user, password: sshd.password })
  const row = await sessionRow(driver, 'nv-ssh')
  assert.match(await row.getText(), /未分组/)

  const id = await openSession(driver, 'nv-ssh')
  await waitFor(async () => (await tabTitles(driver)).includes('nv-ssh'), { what: 'the tab titled with the name' })
  await waitForShell(driver, id)
  await run(driver, 'echo nv-$((6*7))')
  await waitForLine(driver, id, /^nv-42$/)

  const options = await driver.executeScript(`return window.__norvikTerminals.options(arguments[0])`, id)
  // The stored renderer is WebGL; under Xvfb it may fall back to the canvas renderer, never to nothing.
  assert.ok(['webgl', 'canvas'].includes(options.renderer), `renderer ${options.renderer}`)
  console.log(`terminal renderer: ${options.renderer}`)
  // The text is drawn: the picture holds the background and at least one other colour (glyphs).
  const screen = (await visible(driver, '.terminal-area .xterm-screen')).at(-1)
  const colours = colourCount(windowPicture(desktop), { region: await viewportBox(driver, screen) })
  assert.ok(colours > 1, `the ${options.renderer} terminal shows ${colours} colour(s)`)
})

test('Ctrl+Shift+W and Alt+1 act as hotkeys and never reach the program', async () => {
  const file = `/tmp/nv-keys-${process.pid}-${Date.now()}`
  await goToSessions()
  await createSshSession(driver, { name: 'nv-keys', port: sshd.port, user: sshd.user, password: sshd.password })
  const id = await openSession(driver, 'nv-keys')
  await waitForShell(driver, id)
  // without canonical mode every key reaches cat (and the file) as it is typed
  await run(driver, `stty -icanon; cat -v > ${file}`)
  // cat runs once the shell has made the file
  await waitFor(() => existsSync(file), { what: 'the file' })
  await type(driver, 'x')
  await waitFor(() => readFileSync(file, 'utf8').includes('x'), { what: 'the x in the file' })
  // Alt+1 activates the first tab (the session list), leaving this one open
  await readyForChord(driver, id)
  await chord(driver, [Key.ALT], '1')
  await waitFor(async () => (await currentChannelId(driver)) === null, { what: 'the first tab' })
  const title = (await tabTitles(driver)).indexOf('nv-keys')
  assert.ok(title > 0, 'the terminal tab stays open')
  await settled(driver, 'the tab list to settle')
  await (await driver.findElements(By.css('.global-side-tab .tab-item')))[title].click()
  await waitFor(async () => (await currentChannelId(driver)) === id, { what: 'the terminal again' })
  await focusTerminal(driver)
  // a key typed after the chord reaches cat after anything the chord could have sent
  await type(driver, 'y')
  await waitFor(() => readFileSync(file, 'utf8').includes('y'), { what: 'the y in the file' })
  await readyForChord(driver, id)
  const closed = async () => !(await tabTitles(driver)).includes('nv-keys')
  await chord(driver, [Key.CONTROL, Key.SHIFT], 'w')
  await waitFor(closed, { what: 'the tab to close' })
  // the closed channel ends cat; what it wrote is on the server's disk (the same machine)
  await waitFor(() => !openByAnyProcess(file), { timeout: 15000, what: 'cat to end' })
  const written = readFileSync(file, 'utf8')
  assert.doesNotMatch(written, /[W1]/, `the file holds ${JSON.stringify(written)}`)
  assert.match(written, /x/)
})

test('the session list deletes after "确定删除吗?" and copies as a new session', async () => {
  await goToSessions()
  await sessionRow(driver, 'nv-ssh')

  // copy: the dialog loads the record with "-副本" appended and saves a new one
  const row = await sessionRow(driver, 'nv-ssh')
  const [copyButton] = await row.findElements(By.css('.row-actions button'))
  await copyButton.click()
  await waitFor(async () => {
    const f = (await visible(driver, 'input[placeholder="输入主机名称"]')).at(-1)
    return f && (await f.getAttribute('value')) === 'nv-ssh-副本'
  }, { what: 'the copied name' })
  // the SSH part of the record loads on its own; save only once it is there
  await waitFor(async () => {
    const f = (await visible(driver, 'input[placeholder="请输入主机IP地址"]')).at(-1)
    return f && (await f.getAttribute('value')) === '127.0.0.1'
  }, { what: 'the copied host' })
  // one click, once the dialog's opening transition is over (clickButton waits for it)
  await clickButton(driver, '保存')
  await waitMessage(driver, '新增成功')
  await modalsGone(driver)
  await sessionRow(driver, 'nv-ssh-副本')
  const names = await sessionRowNames(driver)
  assert.ok(names.includes('nv-ssh'), 'the original stays')

  const list = await invoke(driver, 'session_list', { dto: { type: 0 } })
  const found = (list.value ?? []).filter((r) => r.sessionName === 'nv-ssh' || r.sessionName === 'nv-ssh-副本')
  assert.equal(found.length, 2)
  assert.notEqual(found[0].sessionId, found[1].sessionId)
  assert.equal(found[0].address, found[1].address)

  // delete the copy
  const copied = await sessionRow(driver, 'nv-ssh-副本')
  const buttons = await copied.findElements(By.css('.row-actions button'))
  await buttons.at(-1).click()
  await waitFor(
    () => driver.executeScript(`return [...document.querySelectorAll('.n-dialog__content')].some((e) => e.textContent.includes('确定删除吗?'))`),
    { what: 'the delete question' },
  )
  await clickButton(driver, '确定')
  await waitFor(async () => !(await sessionRowNames(driver)).includes('nv-ssh-副本'), { what: 'the row to go' })
})

test('a session on a closed loopback port shows the plug icon', async () => {
  await createSshSession(driver, { name: 'nv-closed', port: 1, user: sshd.user })
  // "_ms" while not yet probed, "<n>ms" when reached, the plug icon (no text) when not
  const pingCell = async (name) => (await sessionRow(driver, name)).findElement(By.css('td:nth-child(4)'))
  await waitFor(async () => /^\d+ms$/.test((await (await pingCell('nv-ssh')).getText()).trim()), {
    timeout: 20000,
    what: 'a measured latency',
  })
  await waitFor(
    async () => {
      const cell = await pingCell('nv-closed')
      return (await cell.getText()).trim() === '' && (await cell.findElements(By.css('button svg'))).length >= 1
    },
    { timeout: 20000, what: 'the plug icon' },
  )
})

test('a command typed the moment the tab appears, before the prompt, runs whole', async () => {
  await goToSessions()
  await createSshSession(driver, { name: 'nv-typeahead', port: sshd.port, user: sshd.user, password: sshd.password })
  const id = await openSession(driver, 'nv-typeahead')
  await focusTerminal(driver)
  await type(driver, 'echo nv-$((6*7))-ok', Key.ENTER)
  await waitForLine(driver, id, /nv-42-ok$/, { timeout: 30000 })
  const all = await driver.executeScript(`return window.__norvikTerminals.lastLines(arguments[0], 200)`, id)
  assert.ok(!all.some((l) => /syntax error/.test(l)), `no line lost its start: ${JSON.stringify(all.slice(-10))}`)
})

/** Whether a program named `name` runs below the file's sshd (other test runs share the test user). */
function runsBelowSshd(name) {
  const listener = Number(readFileSync(path.join(desktop.root, 'sshd', 'sshd.pid'), 'utf8').trim())
  const table = execFileSync('ps', ['-eo', 'pid=,ppid=,comm='], { encoding: 'utf8' })
    .split('\n')
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => f.length === 3)
  const parent = new Map(table.map(([pid, ppid]) => [Number(pid), Number(ppid)]))
  const below = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === listener) return true
    return false
  }
  return table.some(([pid, , comm]) => comm === name && below(Number(pid)))
}

test('Ctrl+C during a flood of `yes` reaches the program at once, and the prompt comes back', async () => {
  await goToSessions()
  const id = await openSession(driver, 'nv-ssh')
  await waitForShell(driver, id, 'yes')
  // a prompt no line of `yes` can look like; split so its own command line never matches it
  const prompt = 'nv-yes-stopped>'
  await run(driver, `PS1='${prompt.slice(0, 3)}''${prompt.slice(3)} '`)
  const lastLine = async () => (await lines(driver, id, 3)).at(-1)
  await waitFor(async () => (await lastLine()) === prompt, { what: 'the marked prompt' })
  await run(driver, 'yes')
  await waitFor(async () => (await lastLine()) === 'y', { timeout: 20000, what: 'the flood on screen' })
  await sleep(3000)
  assert.ok(runsBelowSshd('yes'), '`yes` still runs on the server when the key goes')
  const pressed = Date.now()
  await chord(driver, [Key.CONTROL], 'c')
  const keyDone = Date.now() - pressed
  // The key is not queued behind the output: the program ends while the tab still draws.
  await waitFor(() => !runsBelowSshd('yes'), { timeout: 5000, what: '`yes` to end after Ctrl+C' })
  const ended = Date.now() - pressed
  // What was on its way is drawn whole, then the prompt: little is on its way, since the flood waits
  // in the server while the tab is behind. bench/flood measures the speed.
  await waitFor(async () => (await lastLine()) === prompt, { timeout: 60000, what: 'the prompt after Ctrl+C' }).catch(async (e) => {
    throw new Error(`${e.message} (last: ${JSON.stringify(await lines(driver, id, 3))})`)
  })
  // How soon the prompt is drawn again is the page's drawing speed, which a loaded machine slows:
  // bench/flood measures it; here it is only reported.
  const took = Date.now() - pressed
  console.log(`prompt back ${took} ms after Ctrl+C (the key action returned after ${keyDone} ms, \`yes\` ended by ${ended} ms)`)
})

test('a flood larger than the emulator buffers arrives whole, and after `clear` the view follows the next one', async () => {
  // last in the file: the page is still busy with its memory for a while after such a flood
  await goToSessions()
  const id = await openSession(driver, 'nv-ssh')
  await waitForShell(driver, id, 'flood')
  const atBottom = () => driver.executeScript(`return window.__norvikTerminals.viewportAtBottom(arguments[0])`, id)
  await focusTerminal(driver)
  // some 68 MB once coloured by the number rule, more than the emulator keeps waiting unparsed
  await run(driver, 'seq 1 2000000')
  await waitForLine(driver, id, /^2000000$/, { timeout: 240000, count: 3 })
  await waitForPrompt(driver, id)
  assert.ok(await atBottom(), 'the view on the last line after the first flood')
  // `clear` shrinks the scroll area under a view scrolled far down while the next output pours in
  await run(driver, 'clear; seq 1 300000')
  await waitForLine(driver, id, /^300000$/, { timeout: 120000, count: 3 })
  await waitForPrompt(driver, id)
  await waitFor(atBottom, { timeout: 5000, what: 'the view on the last line after the second flood' })
})
