import { readFileSync } from 'node:fs'
import { fileURLToPath, URL } from 'node:url'

const cmakeSettings = fileURLToPath(new URL('../../cmake/BuildSettings.cmake', import.meta.url))

/**
 * A build setting shared with the native build: taken from the environment when CMake runs the UI
 * build, else the default of the CMake cache entry of the same name. A setting found in neither place
 * stops the build, since a guessed value would make stored data unreadable later.
 */
export function buildSetting(name: string): string {
  const fromEnv = process.env[name]
  if (fromEnv) return fromEnv
  let text: string
  try {
    text = readFileSync(cmakeSettings, 'utf8')
  } catch (e) {
    throw new Error(`build setting ${name} is not in the environment and ${cmakeSettings} cannot be read: ${e}`)
  }
  // the entry as cmake/BuildSettings.cmake declares it: norvik_setting(NAME "default" …)
  const found = new RegExp(`\\(\\s*${name}\\s+"([^"]*)"`).exec(text)
  if (!found || !found[1]) throw new Error(`build setting ${name} is not in the environment nor in ${cmakeSettings}`)
  return found[1]
}
