// The UI frame in the real shell: sign-in state, routes, tabs and theme across restarts.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { Desktop, invoke, sealed, SHELL_POST, TEMP_USER_TOKEN, waitForApp, waitFor, sleep } from './lib/harness.mjs'
import { assertLegible } from './lib/legibility.mjs'
import { settingsSection, settled } from './lib/session-helpers.mjs'

let desktop
let driver
before(async () => {
  desktop = await Desktop.start({ wm: true })
  driver = await desktop.launch()
  await waitForApp(driver)
})
after(async () => {
  await desktop?.stop()
})

const path_ = () => driver.executeScript('return location.pathname + location.search')
const bodyText = () => driver.executeScript('return document.body.innerText')
const tabs = () =>
  driver.executeScript(`return [...document.querySelectorAll('.global-side-tab .tab-item')].map((e) => e.dataset.fullPath)`)
const railEntries = () => driver.executeScript(`return document.querySelectorAll('.vertical-mix-sider .mix-menu').length`)
const isDark = () => driver.executeScript(`return document.documentElement.classList.contains('dark')`)

// The normal exit from the page, then a fresh start in the same home.
async function restart() {
  const run = desktop.runsRecorded().at(-1)
  await driver.executeScript(
    `${SHELL_POST}; setTimeout(() => shellPost({cmd: 'plugin:process|exit', args: '{}'}), 50)`,
  )
  await waitFor(() => desktop.runsRecorded().find((r) => r.id === run.id).code !== null, { timeout: 15000, what: 'the exit' })
  try {
    await driver.quit()
  } catch {}
  desktop.sessions = desktop.sessions.filter((d) => d !== driver)
  driver = await desktop.launch()
  await waitForApp(driver)
}

test('without a token the sign-in route opens, remembering where to go', async () => {
  await waitFor(async () => (await path_()).startsWith('/login'), { what: 'the sign-in route' })
  assert.equal(await path_(), '/login?redirect=/norvik/session')
})

test('the theme starts dark', async () => {
  await waitFor(isDark, { what: 'the dark class' })
})

test('the temporary user reaches the home tab', async () => {
  await driver.executeScript(`localStorage.setItem('token', arguments[0])`, sealed(TEMP_USER_TOKEN, 3600))
  await driver.get('norvik://localhost/')
  await waitForApp(driver)
  await waitFor(async () => (await path_()) === '/norvik/session', { what: 'the home route' })
  await waitFor(async () => (await driver.getTitle()) === '会话', { what: 'the title' })
  await waitFor(async () => (await tabs()).length > 0, { what: 'the tab list' })
  assert.deepEqual(await tabs(), ['/norvik/session'])
  assert.equal(await railEntries(), 4)
  assert.match(await bodyText(), /会话/)
})

test('an unknown route shows the not-found page', async () => {
  await driver.get('norvik://localhost/abc')
  await waitForApp(driver)
  await waitFor(async () => (await bodyText()).includes('回到首页'), { what: 'the not-found page' })
  await driver.get('norvik://localhost/norvik/session')
  await waitForApp(driver)
  await waitFor(async () => (await path_()) === '/norvik/session', { what: 'the home route' })
})

test('a theme set through the event survives a restart', async () => {
  assert.deepEqual(await invoke(driver, 'plugin:event|emit', { event: 'app-theme-dark-mode', payload: { darkMode: false } }), {
    ok: true,
    value: null,
  })
  await waitFor(async () => !(await isDark()), { what: 'the light theme' })
  await restart()
  await waitFor(async () => (await path_()) === '/norvik/session', { what: 'the home route after the restart' })
  // a first start is dark, so light can only come from the stored theme
  await waitFor(async () => !(await isDark()), { what: 'the stored light theme after the restart' })
})

test('open tabs come back after a restart', async () => {
  await driver.executeScript(`history.pushState({}, '', '/setting'); dispatchEvent(new PopStateEvent('popstate'))`)
  await waitFor(async () => (await tabs()).includes('/setting'), { what: 'the settings tab' })
  await restart()
  await waitFor(async () => (await tabs()).includes('/setting'), { what: 'both tabs after the restart' })
  assert.deepEqual(await tabs(), ['/norvik/session', '/setting'])
})

test('every settings section reads well in both themes', async () => {
  // What each section shows once it has loaded its record (the sections fade in and out, and the
  // hotkeys and highlight rules arrive from the back end after the section is chosen).
  const loaded = {
    应用: '.page-setting .app-setting .version',
    终端: '.page-setting .terminal-setting .n-input-number input',
    配色方案: '.page-setting .theme-config .row-title',
    快捷键: '.page-setting .hotkey-editor .block',
    高亮: '.page-setting .highlight-editor td',
  }
  for (const [title, shown] of Object.entries(loaded)) {
    await settingsSection(driver, title)
    await waitFor(
      () => driver.executeScript(`return document.querySelector('.page-setting .nav .active')?.textContent.trim() === arguments[0]`, title),
      { what: `the section "${title}" chosen` },
    )
    await waitFor(
      () =>
        driver.executeScript(
          `const el = document.querySelector(arguments[0]); return !!el && (el.value ?? el.textContent).trim() !== ''`,
          shown,
        ),
      { what: `the section "${title}" loaded` },
    )
    await settled(driver, `the section "${title}" to settle`)
    await assertLegible(driver, `settings, ${title}`)
  }
})

test("the settings page's scroll area reaches the bottom of its panel", async () => {
  await settingsSection(driver, '快捷键')
  await waitFor(() => driver.executeScript(`return !!document.querySelector('.page-setting .hotkey-editor .block')`), {
    what: 'the hotkeys loaded',
  })
  await settled(driver)
  const [area, panel] = await driver.executeScript(
    `return ['.page-setting .content-scroll', '.page-setting'].map((css) => document.querySelector(css).getBoundingClientRect().bottom)`,
  )
  assert.ok(Math.abs(panel - area) <= 1, `the scroll area ends at ${area} px, its panel at ${panel} px`)
})

// Last: it ends the sign-in. A token stored without anyone's information (the frame's own sign-in
// above stores only the token) shows nobody in the account block, and its one button leads out.
test('without user information the account block offers 登录, which goes to the sign-in page', async () => {
  await settingsSection(driver, '应用')
  const name = () => driver.executeScript(`return document.querySelector('[data-test="user-name"]')?.textContent.trim() ?? null`)
  await waitFor(async () => (await name()) === '未登录', { what: 'the account block without a user' })
  const buttons = await driver.executeScript(
    `return [...document.querySelector('.account-row').querySelectorAll('button')].map((b) => b.textContent.trim())`,
  )
  assert.deepEqual(buttons, ['登录'])
  assert.equal(await driver.executeScript(`return document.body.innerText.includes('邮箱(')`), false, 'no e-mail row')
  await settled(driver)
  await (await driver.findElement({ css: '.account-row button.sign-in' })).click()
  await waitFor(async () => (await path_()).startsWith('/login'), { what: 'the sign-in route' })
  assert.equal(await driver.executeScript(`return localStorage.getItem('token')`), null, 'the token left behind is gone')
})
