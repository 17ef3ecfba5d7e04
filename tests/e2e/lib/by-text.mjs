// Elements found as a user finds them, by the words they show: the first shown element of a
// selector whose text (trimmed) is the one asked for, and the SSH tab's footer tabs by label.
import { settled, visible, waitFor } from './session-helpers.mjs'

/**
 * The first visible element matching `css` whose trimmed text is `text`, once there is one;
 * `timeout` as waitFor's when not given.
 */
export function shownWithText(driver, css, text, { timeout, what = `"${text}" in ${css}` } = {}) {
  return waitFor(
    async () => {
      for (const e of await visible(driver, css)) if ((await e.getText()).trim() === text) return e
      return null
    },
    { timeout, what },
  )
}

/** Clicks the footer tab `label` of the SSH tab on show (端口转发, 快捷命令, ...) once the page has settled. */
export async function clickFooterTab(driver, label) {
  const tab = await shownWithText(driver, '.ssh-footer .n-tabs-tab', label, { what: `the footer tab ${label}` })
  await settled(driver)
  await tab.click()
}
