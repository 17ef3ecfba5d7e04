// Helpers for the SFTP panel of an SSH tab: its footer tab, the listing, the path field and the
// row menu, driven like a user.
import path from 'node:path'
import { By, Key, settled, visible, waitFor } from './session-helpers.mjs'

/** The last visible element matching `css`. */
export async function element(driver, css, what = css) {
  return waitFor(async () => (await visible(driver, css)).at(-1), { timeout: 20000, what })
}

/** Clicks the footer's "SFTP" tab. */
export async function openSftpTab(driver) {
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
}

/** Waits until the panel's listing has finished and nothing moves. */
export async function panelReady(driver) {
  await waitFor(() => driver.executeScript(`return !!document.querySelector('[data-testid="file-manager"] .n-spin-container') && !document.querySelector('[data-testid="file-manager"] .n-spin-body')`), {
    timeout: 30000,
    what: 'the listing to finish',
  })
  await settled(driver, 'the panel to settle')
}

/**
 * Types `dir` into the path field and presses Enter. A click on the breadcrumb bar's empty end
 * opens the field (a click on a crumb would list that crumb instead).
 */
export async function goTo(driver, dir) {
  await panelReady(driver)
  const bar = await element(driver, '[data-testid="fm-crumbs"]')
  const { width } = await bar.getRect()
  await driver.actions().move({ origin: bar, x: Math.floor(width / 2) - 4, y: 0 }).click().perform()
  const input = await element(driver, '[data-testid="fm-path-input"] input', 'the path field')
  // The field holds the current directory: erased key by key from its end, since a Ctrl+A sent
  // here does not always select it all.
  const held = (await input.getAttribute('value')) ?? ''
  await input.sendKeys(Key.END, ...Array(held.length).fill(Key.BACK_SPACE))
  await input.sendKeys(dir, Key.ENTER)
}

export async function rightClickRow(driver, dir, name) {
  const row = await element(driver, `[data-testid="fm-table"] tr[data-path="${path.join(dir, name)}"] td.col-name`, `the row ${name}`)
  await settled(driver)
  await driver.actions().contextClick(row).perform()
}

/** Clicks the visible menu entry `label` once the menu has opened. */
export async function menuItem(driver, label) {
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
