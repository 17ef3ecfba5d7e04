// Helpers for the Docker flows: a Docker-host session saved through its form, the host page's tables
// read back as their cells' texts, its icon buttons found by their names, and the container
// detail view reached by a double click on a row.
import { assertLegible } from './legibility.mjs'
import { shownWithText } from './by-text.mjs'
import {
  By,
  choose,
  doubleClick,
  clickButton,
  fill,
  modalsGone,
  pageShown,
  sessionRow,
  settled,
  showSessionList,
  visible,
  waitFor,
  waitMessage,
} from './session-helpers.mjs'

const proxySelect = '.base-right .proxy-form .n-base-selection'

/**
 * "新会话" with the type "Docker", filled and saved. `proxy`: { kind: 'Http' | 'Socket', port } or
 * { kind: 'JumpHost', session: NAME }.
 */
export async function createDockerSession(driver, { name, host = '127.0.0.1', port, proxy = null }) {
  await modalsGone(driver)
  await clickButton(driver, '新会话')
  await choose(driver, '.base-session .base-left .n-base-selection', 'Docker')
  await fill(driver, '输入主机名称', name)
  await fill(driver, '请输入Docker主机IP地址，如：192.168.1.100', host)
  await fill(driver, '请输入Docker端口', port)
  if (proxy) {
    await choose(driver, proxySelect, proxy.kind, 0)
    if (proxy.kind === 'JumpHost') {
      await choose(driver, proxySelect, proxy.session, 1)
    } else {
      await fill(driver, '请输入代理主机', '127.0.0.1')
      await fill(driver, '请输入代理端口', proxy.port)
    }
  }
  // every message the save shows, also those gone again before a failure is reported
  await driver.executeScript(`window.__dockerFormMessages = []; new MutationObserver(() => document.querySelectorAll('.n-message__content').forEach((e) => window.__dockerFormMessages.includes(e.textContent.trim()) || window.__dockerFormMessages.push(e.textContent.trim()))).observe(document.body, { childList: true, subtree: true })`)
  await clickButton(driver, '保存')
  try {
    await waitMessage(driver, '新增成功')
  } catch (e) {
    // a field the form refused says why
    const feedback = await driver.executeScript(`return [...document.querySelectorAll('.n-modal .n-form-item-feedback__line')].map((e) => e.textContent.trim()).concat(window.__dockerFormMessages)`)
    throw new Error(`${e.message}; form: ${JSON.stringify(feedback)}`)
  }
  await modalsGone(driver)
}

/**
 * Double-clicks the Docker row `name` of the session list and waits for its connected host page;
 * with `{ connected: false }` only for the page, while it may still be opening.
 */
export async function openDockerSession(driver, name, { connected = true } = {}) {
  await showSessionList(driver)
  await pageShown(driver, '.page-session')
  const filter = '.page-session .top-row .n-base-selection'
  const text = await driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? ''`, filter)
  if (!text.includes('DOCKER')) await choose(driver, filter, 'DOCKER', 0)
  await waitFor(() => driver.executeScript(`return !document.querySelector('.page-session .n-data-table--loading')`), {
    what: 'the session list to load',
  })
  const cell = await (await sessionRow(driver, name)).findElement(By.css('td:nth-child(2)'))
  await settled(driver, 'the session list to settle')
  await doubleClick(driver, cell)
  await waitFor(() => driver.executeScript(`return location.pathname === '/norvik/docker'`), { what: `the Docker page of "${name}"` })
  await pageShown(driver, '.page-docker')
  if (!connected) return driver.executeScript(`return location.pathname + location.search + location.hash`)
  await waitFor(async () => (await headerState(driver)).tag === '已连接', {
    timeout: 30000,
    what: `"已连接" (shown: ${JSON.stringify(await headerState(driver).catch(() => null))})`,
  })
  return driver.executeScript(`return location.pathname + location.search + location.hash`)
}

/** The visible host page's connection badge and error text. */
export async function headerState(driver) {
  return driver.executeScript(`
    const page = [...document.querySelectorAll('.page-docker')].find((p) => p.offsetParent !== null)
    const header = page?.querySelector('.docker-header')
    if (!header || header.offsetParent === null) return null
    return { tag: header.querySelector('.state .n-badge-sup')?.textContent.trim() ?? '', error: header.querySelector('.error')?.textContent.trim() ?? '' }`)
}

/** The visible host page's counter cards, label to value. */
export async function counters(driver) {
  return driver.executeScript(`
    const page = [...document.querySelectorAll('.page-docker')].find((p) => p.offsetParent !== null)
    return Object.fromEntries([...(page?.querySelectorAll('.counters .n-statistic') ?? [])].map((s) => [
      s.querySelector('.n-statistic__label').textContent.trim(), s.querySelector('.n-statistic-value').textContent.trim()]))`)
}

/** The rows of the visible host page's shown table, each as its cells' texts. */
export async function tableRows(driver) {
  return driver.executeScript(`
    const page = [...document.querySelectorAll('.page-docker')].find((p) => p.offsetParent !== null)
    if (!page) return []
    return [...page.querySelectorAll('.lists .n-tab-pane tbody tr.n-data-table-tr')].filter((r) => r.offsetParent !== null)
      .filter((r) => !r.querySelector('.n-data-table-td--empty'))
      .map((r) => [...r.children].map((c) => c.textContent.trim()))`)
}

/** Waits until the visible table's rows satisfy `check`; answers them. */
export async function rowsWhere(driver, check, what, timeout = 20000) {
  return waitFor(
    async () => {
      const rows = await tableRows(driver)
      return check(rows) ? rows : null
    },
    {
      timeout,
      what: `${what} (rows: ${JSON.stringify(await tableRows(driver).catch(() => []))}, header: ${JSON.stringify(await headerState(driver).catch(() => null))})`,
    },
  )
}

/** The visible container row whose name cell is `name`, as an element. */
export async function containerRow(driver, name) {
  return waitFor(
    async () => {
      for (const r of await visible(driver, '.page-docker .lists .n-tab-pane tbody tr.n-data-table-tr')) {
        const cells = await r.findElements(By.css('td'))
        if (cells.length > 1 && (await cells[1].getText()).trim() === name) return r
      }
      return null
    },
    { what: `the container row ${name}` },
  )
}

/** Clicks the icon button named `label` (its tooltip) in the row of container `name`, once the page has settled. */
export async function rowButton(driver, name, label) {
  const row = await containerRow(driver, name)
  const button = await waitFor(async () => (await row.findElements(By.css(`button[aria-label="${label}"]`)))[0], { what: `the button ${label} of ${name}` })
  await reachable(driver, button)
  await button.click()
}

/** Double-clicks the name cell of the container row `name` and waits for its detail view. */
export async function openContainerDetail(driver, name) {
  const cell = await (await containerRow(driver, name)).findElement(By.css('td:nth-child(2)'))
  await reachable(driver, cell)
  await doubleClick(driver, cell)
  await waitFor(() => driver.executeScript(`return !!document.querySelector('.page-docker .container-detail')?.offsetParent && [...document.querySelectorAll('.container-detail .name')].some((e) => e.textContent.trim() === arguments[0])`, name), {
    timeout: 15000,
    what: `the detail view of ${name}`,
  })
}

/** Clicks the detail view's header button named `label` (" 停止容器 " and the others, trimmed). */
export async function detailButton(driver, label) {
  const button = await waitFor(async () => (await visible(driver, `.container-detail .detail-header button[aria-label="${label}"]`))[0], { what: `the detail button ${label}` })
  await reachable(driver, button)
  await button.click()
}

/** Opens the container's shell as a user does: its detail view, then " 打开终端 ". */
export async function openContainerShell(driver, name) {
  await openContainerDetail(driver, name)
  await waitFor(() => driver.executeScript(`return document.querySelector('.container-detail .detail-header button[aria-label="打开终端"]')?.disabled === false`), { timeout: 15000, what: `"打开终端" of ${name} enabled` })
  await detailButton(driver, '打开终端')
}

/** Shows a tab of the host page (容器管理, 镜像管理, 网络管理, 卷管理). */
export async function pageTab(driver, label) {
  const tab = await shownWithText(driver, '.page-docker .lists .n-tabs-tab', label, { what: `the tab ${label}` })
  await reachable(driver, tab)
  await tab.click()
}

/**
 * Readies an element of the host page for one click: earlier messages (which stack over the top of
 * the page) are dismissed, the element is scrolled into view (the actions column may lie beyond a
 * narrow window's edge) and the page has settled.
 */
async function reachable(driver, element) {
  await clearMessages(driver)
  await driver.executeScript(`arguments[0].scrollIntoView({ block: 'center', inline: 'center' })`, element)
  await settled(driver, 'the host page to settle')
}

/** Makes sure no earlier message hides the ones a step waits for, then waits for `text`. */
export async function clearMessages(driver) {
  await driver.executeScript('window.$message?.destroyAll()')
}

export { waitMessage }

/**
 * Checks the Docker screen shown for legible texts in both themes (with NORVIK_E2E_SHOTS set, its
 * screenshots are kept there). The screen is measured at rest: the pointer first rests on `rest`
 * (a plain text of the screen) and nothing keeps the focus, so a button last clicked shows its
 * resting colours, not its hover or focus ones. What lies around the screen and belongs to other
 * screens (`around`: the window's tab list, the SSH footer's tab bar) is measured by their own
 * tests and hidden meanwhile.
 */
export async function legibleScreen(driver, screen, rest = '.docker-header .title', around = ['.global-side-tab']) {
  const spot = (await visible(driver, rest))[0]
  if (spot) await driver.actions({ async: true }).move({ origin: spot }).perform()
  // nor in the focus colour a click leaves on it
  await driver.executeScript('document.activeElement?.blur()')
  const hide = (value) => driver.executeScript(`arguments[0].forEach((css) => document.querySelectorAll(css).forEach((e) => (e.style.visibility = arguments[1])))`, around, value)
  await hide('hidden')
  try {
    await assertLegible(driver, screen)
  } finally {
    await hide('')
  }
}

/**
 * From now on, every Docker Engine call the page makes (its command names "docker_…") and every
 * message it shows are written down, as the page's own bridge sees them: the calls with the time
 * they left and whether they were answered, so a test can tell what a page did after its tab went.
 * It only listens; nothing is sent on the page's behalf.
 */
export async function recordDockerCalls(driver) {
  await driver.executeScript(`
    if (!window.__dockerRecord) {
      const record = (window.__dockerRecord = { calls: [], messages: [] })
      window.addEventListener('norvik:call', (e) => {
        try {
          const { id, message } = JSON.parse(e.detail)
          if (/^docker_/.test(message.cmd)) record.calls.push({ id, cmd: message.cmd, args: message.args, at: Date.now(), answer: null })
        } catch {}
      }, true)
      window.addEventListener('norvik:reply', (e) => {
        try {
          const answer = JSON.parse(e.detail)
          const call = record.calls.find((c) => c.id === answer.id && c.answer === null)
          if (call) Object.assign(call, answer.rejected !== undefined ? { answer: 'rejected', text: String(answer.rejected) } : { answer: 'ok', reply: answer.reply })
        } catch {}
      }, true)
      new MutationObserver(() => document.querySelectorAll('.n-message__content').forEach((m) => {
        if (!m.__recorded) {
          m.__recorded = true
          record.messages.push({ text: m.textContent.trim(), at: Date.now() })
        }
      })).observe(document.body, { childList: true, subtree: true })
    }
    window.__dockerRecord.calls.length = 0
    window.__dockerRecord.messages.length = 0`)
}

/** What recordDockerCalls has written down so far: { calls, messages, now }. */
export async function recorded(driver) {
  return driver.executeScript(`return { calls: window.__dockerRecord.calls, messages: window.__dockerRecord.messages, now: Date.now() }`)
}

/** Closes the tab whose full path is `fullPath` with its close button, once it can be clicked. */
export async function closeTab(driver, fullPath) {
  const button = await driver.findElement(By.css(`.global-side-tab .tab-item[data-full-path="${fullPath}"] .close`))
  await settled(driver)
  await button.click()
  await waitFor(async () => !(await driver.executeScript(`return [...document.querySelectorAll('.global-side-tab .tab-item')].some((t) => t.dataset.fullPath === arguments[0])`, fullPath)), {
    what: `the tab ${fullPath} to close`,
  })
}
