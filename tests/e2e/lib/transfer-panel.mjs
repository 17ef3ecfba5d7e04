// The SFTP panel of the active terminal view and the title bar's transfer list, driven like a
// user, for the transfer flows.
import path from 'node:path'
import { By, Key, doubleClick, settled, visible, waitFor } from './session-helpers.mjs'

export function transferPanel(driver) {
  const rowNames = () =>
    driver.executeScript(`return [...document.querySelectorAll('[data-testid="fm-table"] tbody tr')].filter((r) => r.offsetParent).map((r) => r.querySelector('.fm-name, input')?.textContent?.trim() || r.querySelector('input')?.value)`)

  async function rowsAre(expected, what) {
    await waitFor(async () => JSON.stringify(await rowNames()) === JSON.stringify(expected), {
      timeout: 30000,
      what: `${what}: rows ${JSON.stringify(expected)} (shown: ${JSON.stringify(await rowNames().catch(() => []))}; panels: ${await driver
        .executeScript(`return [...document.querySelectorAll('[data-testid="file-manager"]')].map((p) => (p.offsetParent ? 'shown ' : 'hidden ') + p.querySelector('.fm-crumbs')?.textContent?.trim() + ' input=' + p.querySelector('[data-testid="fm-path-input"] input')?.value + ' active=' + document.activeElement?.className).join(' | ') + ' messages=' + [...document.querySelectorAll('.n-message__content')].map((e) => e.textContent.trim()).join(';')`)
        .catch(() => '?')})`,
    })
  }

  // The same rows in any order: a sort chosen in the table's header leaves them in its own.
  async function rowSetIs(expected, what) {
    const sorted = (names) => JSON.stringify([...names].sort())
    await waitFor(async () => sorted(await rowNames()) === sorted(expected), {
      timeout: 30000,
      what: `${what}: rows ${JSON.stringify(expected)} in any order (shown: ${JSON.stringify(await rowNames().catch(() => []))})`,
    })
  }

  async function panelReady() {
    await waitFor(() => driver.executeScript(`return !!document.querySelector('[data-testid="file-manager"] .n-spin-container') && !document.querySelector('[data-testid="file-manager"] .n-spin-body')`), {
      timeout: 30000,
      what: 'the listing to finish',
    })
    await settled(driver, 'the panel to settle')
  }

  async function element(css, what = css) {
    return waitFor(async () => (await visible(driver, css)).at(-1), { timeout: 20000, what })
  }

  async function goTo(dir) {
    await panelReady()
    // The crumbs field opens the path input only for a click beside the crumbs: its right end.
    const crumbs = await element('[data-testid="fm-crumbs"]')
    const { width } = await crumbs.getRect()
    await driver.actions().move({ origin: crumbs, x: Math.floor(width / 2) - 4, y: 0 }).click().perform()
    const input = await element('[data-testid="fm-path-input"] input', 'the path field')
    await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
    await input.sendKeys(dir, Key.ENTER)
  }

  async function rightClickRow(dir, name) {
    const row = await element(`[data-testid="fm-table"] tr[data-path="${path.join(dir, name)}"] td.col-name`, `the row ${name}`)
    await settled(driver)
    await driver.actions().contextClick(row).perform()
  }

  async function menuItem(label) {
    const item = await waitFor(
      async () => {
        for (const e of await driver.findElements(By.xpath(`//div[contains(@class,'n-dropdown-option-body')][normalize-space(.)='${label}']`)))
          if (await e.isDisplayed().catch(() => false)) return e
        return null
      },
      { what: `the menu item ${label}` },
    )
    await settled(driver, 'the menu to open')
    await item.click()
  }

  const answerNextDialog = (answer) => driver.executeScript('window.__norvikTerminals.answerNextDialog(arguments[0])', answer)

  // The transfer list's rows as the popover shows them: state and name.
  const transferRows = () =>
    driver.executeScript(`return [...document.querySelectorAll('.transfer-row')].filter((r) => r.offsetParent).map((r) => ({
      state: r.querySelector('.transfer-state')?.textContent?.trim(),
      name: r.querySelector('.transfer-main')?.textContent?.trim(),
      folderButton: r.querySelectorAll('.transfer-actions button').length > 1,
    }))`)

  // Opens the transfer list (its button appears with the first transfer); a click elsewhere closes it.
  async function openTransferList() {
    if ((await visible(driver, '.transfer-row')).length > 0) return
    const button = await waitFor(
      async () => (await driver.findElements(By.xpath(`//div[contains(@class,'window-button')]//button[.//*[contains(@class,'status-icon')]]`))).at(-1),
      { what: 'the transfer list button' },
    )
    await settled(driver)
    await button.click()
    await element('.transfer-row', 'the transfer list')
  }

  async function transferShows(name, state, what) {
    await waitFor(async () => (await transferRows()).some((r) => r.name.startsWith(name) && r.state === state), {
      timeout: 60000,
      what: `${what}: "${state}" for ${name} (shown: ${JSON.stringify(await transferRows().catch(() => []))})`,
    })
  }

  /** Opens the SFTP tab of the active terminal view and waits for its listing. */
  async function openSftpTab() {
    const tab = await waitFor(
      async () => {
        for (const e of await driver.findElements(By.xpath(`//div[contains(@class,'ssh-footer')]//div[contains(@class,'n-tabs-tab')][normalize-space(.)='SFTP']`)))
          if (await e.isDisplayed().catch(() => false)) return e
        return null
      },
      { timeout: 20000, what: 'the SFTP tab' },
    )
    await settled(driver)
    await tab.click()
    await panelReady()
  }

  /** Enters the listed directory `name` of `dir` by a double click on its row. */
  async function enter(dir, name) {
    await panelReady()
    const row = await element(`[data-testid="fm-table"] tr[data-path="${path.join(dir, name)}"] td.col-name`, `the row ${name}`)
    await settled(driver)
    await doubleClick(driver, row)
  }

  /** Right-clicks the empty part of the listing (the menu without a row: "粘贴", "新建"). */
  async function rightClickListing() {
    const area = await element('.fm-table-wrap', 'the listing area')
    await settled(driver)
    await driver.actions().contextClick(area).perform()
  }

  return {
    rowsAre,
    rowSetIs,
    panelReady,
    element,
    goTo,
    rightClickRow,
    menuItem,
    answerNextDialog,
    transferRows,
    openTransferList,
    transferShows,
    openSftpTab,
    enter,
    rightClickListing,
  }
}
