/**
 * The update check the main window awaits at start-up before it synchronises and shows itself.
 * Filled in with the update notification; until then there is nothing to check.
 */
export async function checkUpdateOnStartup(): Promise<void> {}
