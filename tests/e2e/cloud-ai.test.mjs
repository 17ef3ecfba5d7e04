// The AI help in a real SSH terminal, against the cloud fixture and sshd: a "??" question at the
// prompt becomes a suggestion card whose command runs only from "运 行", a single "?" goes to the
// shell, and a selection of output is translated, with the answer's HTML kept as text and its link
// handed to the system's browser.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { Desktop, TEMP_USER_TOKEN } from './lib/harness.mjs'
import {
  Key,
  clickButton,
  createSshSession,
  focusTerminal,
  lines,
  openSession,
  recordedHeader,
  run,
  settled,
  signIn,
  startCloud,
  startSshd,
  type,
  visible,
  waitFor,
  waitForLine,
  waitForPrompt,
  waitForShell,
  waitMessage,
} from './lib/session-helpers.mjs'

let desktop
let driver
let cloud
let sshd
let opened
let channel

before(async () => {
  desktop = await Desktop.start({ wm: true })
  cloud = startCloud(path.join(desktop.root, 'cloud'))
  sshd = startSshd(path.join(desktop.root, 'sshd'))
  Object.assign(desktop.env, cloud.env)
  opened = desktop.recordOpenedAddresses()
  driver = await desktop.launch()
  await signIn(driver)
  await createSshSession(driver, { name: 'nv-ai', port: sshd.port, user: sshd.user, password: sshd.password })
  channel = await openSession(driver, 'nv-ai')
  await waitForShell(driver, channel)
  // the test user's login shell runs in the C locale, where readline reads the bytes of a Chinese
  // character as meta keys; a user's shell types Chinese under a UTF-8 locale
  await run(driver, 'LC_ALL=C.UTF-8 exec bash')
  await waitForShell(driver, channel, 'utf8')
})
after(async () => {
  try {
    sshd?.stop()
    cloud?.stop()
  } finally {
    await desktop?.stop()
  }
})

const query = (target) => new URLSearchParams(target.split('?')[1] ?? '')
const aiRequests = async (route) => (await cloud.requests()).filter((r) => r.target.startsWith(route))
const card = (css) => waitFor(async () => (await visible(driver, css)).at(0), { timeout: 20000, what: css })

test('a "??" question becomes a suggestion that runs only from its button', async () => {
  const dir = `/tmp/nv-ai-${process.pid}-${Date.now()}`
  await run(driver, `mkdir -p ${dir} && touch ${dir}/nv-ai-listed-file && clear`)
  await waitForPrompt(driver, channel)
  const before = await lines(driver, channel)

  await type(driver, '??列出目录')
  await waitFor(async () => (await lines(driver, channel, 3)).at(-1)?.endsWith('??列出目录'), { what: 'the echo of the question' })
  await type(driver, Key.ENTER)
  const suggestion = await card('.ai-suggestion')
  await waitFor(async () => (await suggestion.getText()).includes('将执行命令：'), { timeout: 20000, what: 'the suggestion' })
  // the typed question was erased and nothing reached the shell as a command
  await waitFor(async () => /[$#]$/.test((await lines(driver, channel, 3)).at(-1) ?? ''), { what: 'the bare prompt' })
  assert.deepEqual(await lines(driver, channel), before)

  const asked = await aiRequests('/api/ai/cmd')
  assert.equal(asked.length, 1)
  assert.equal(query(asked[0].target).get('question'), '??列出目录')
  assert.ok(asked[0].target.includes('question=%3F%3F%E5%88%97%E5%87%BA%E7%9B%AE%E5%BD%95'), asked[0].target)
  assert.equal(recordedHeader(asked[0], 'Authentication'), TEMP_USER_TOKEN)

  // the fixture's answer holds the marker twice (command and description): two fields, the first counts
  const fields = await visible(driver, '.ai-suggestion input[placeholder="请输入 dir"]')
  assert.equal(fields.length, 2)
  const command = async () => (await (await card('.ai-suggestion .command')).getText()).trim()
  assert.equal(await command(), 'ls -la {{dir}}')
  await fields[0].sendKeys(dir)
  await waitFor(async () => (await command()) === `ls -la ${dir}`, { what: 'the command with the folder' })
  assert.ok(!(await lines(driver, channel)).some((l) => l.includes('nv-ai-listed-file')), 'nothing ran before "运 行"')

  await clickButton(driver, '运 行')
  await waitForLine(driver, channel, /nv-ai-listed-file$/, { timeout: 20000 })
  await waitFor(async () => (await visible(driver, '.ai-suggestion')).length === 0, { what: 'the card to close' })
})

test('a line with a single "?" goes to the shell', async () => {
  await waitForPrompt(driver, channel)
  await focusTerminal(driver)
  await run(driver, '?x')
  await waitForLine(driver, channel, /\?x: command not found/)
  assert.equal((await visible(driver, '.ai-suggestion')).length, 0)
  assert.equal((await aiRequests('/api/ai/cmd')).length, 1)
})

test('a selection of output is translated; the link opens outside, the HTML stays text', async () => {
  await waitForPrompt(driver, channel)
  await focusTerminal(driver)
  const word = 'nv-translate-me'
  await run(driver, `clear; echo ${word}`)
  await waitFor(async () => (await lines(driver, channel, 60))[0] === word, { what: 'the output on the first row' })

  // a drag across the first row's text, as a user selects it
  const screen = (await visible(driver, '.terminal-area .xterm-screen')).at(-1)
  const { cols, rows } = await driver.executeScript(`return window.__norvikTerminals.options(arguments[0])`, channel)
  const rect = await screen.getRect()
  const cellW = rect.width / cols
  const cellH = rect.height / rows
  // a selection runs between cell edges: from the first cell's left edge to the last one's right edge
  const at = (x) => ({ origin: screen, x: Math.round(-rect.width / 2 + x), y: Math.round(-rect.height / 2 + cellH / 2) })
  await settled(driver)
  await driver.actions().move(at(1)).press().move(at(word.length * cellW - 1)).release().perform()

  const translate = await card('.terminal-toolbar .tool.translate')
  await translate.click()
  const translation = await card('.ai-translation')
  const result = await waitFor(async () => (await visible(driver, '.ai-translation .result')).at(0), { timeout: 20000, what: 'the translation' })
  assert.equal(query((await aiRequests('/api/ai/translation'))[0].target).get('question'), word)
  assert.match(await translation.getText(), /📝 nv-translate-me/)
  // the answer's raw HTML is shown as text, not as an element
  assert.equal(await driver.executeScript(`return document.querySelector('.ai-translation .result b')`), null)
  assert.match(await result.getText(), /<b>粗体<\/b>/)

  const link = await waitFor(async () => (await visible(driver, '.ai-translation .result a')).at(0), { what: 'the link' })
  assert.equal(await link.getAttribute('href'), 'https://docs.example.com/guide')
  await link.click()
  await waitFor(() => opened().length > 0, { what: 'the system browser to get the link' })
  assert.deepEqual(opened(), ['https://docs.example.com/guide'])
  assert.match(await driver.getCurrentUrl(), /^norvik:\/\/localhost\//)

  await clickButton(driver, '复制结果')
  await waitMessage(driver, '翻译结果已复制到剪贴板')
  const clipboard = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: desktop.env, encoding: 'utf8', timeout: 5000 })
  assert.equal(clipboard, '## 翻译\n\n详见 [文档](https://docs.example.com/guide) 与 <b>粗体</b>')
  await waitFor(async () => (await visible(driver, '.ai-translation')).length === 0, { what: 'the card to close' })
})
