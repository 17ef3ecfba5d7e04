import { invoke } from './invoke'

/** What the shell tells a window about itself once, at start-up. */
export interface ShellInfo {
  /** The calling window's label (`Norvik` for the main window). */
  label: string
  /** OS platform name, as `system_get_platform` gives it. */
  platform: string
  /** OS version text. */
  osVersion: string
  /** The application's configured version. */
  appVersion: string
  /** Origin of the sign-in page's QR image service (empty when the shell names none). */
  qrHost: string
  /**
   * Whether the page's GL is a software rasteriser (no GPU render node). WebKit names every WebGL
   * renderer alike, so only the shell can tell.
   */
  softwareGl: boolean
}

const EMPTY: ShellInfo = { label: '', platform: '', osVersion: '', appVersion: '', qrHost: '', softwareGl: false }
let info: ShellInfo = { ...EMPTY }

function text(v: unknown): string {
  return typeof v === 'string' ? v : ''
}

/**
 * Asks the shell once for the values the UI reads synchronously later. Awaited before the UI is set
 * up; a failure leaves them empty (an unnamed window then acts as a secondary window).
 */
export async function initShell(): Promise<ShellInfo> {
  try {
    const v = await invoke<Partial<ShellInfo> | null>('plugin:app|init')
    info = {
      label: text(v?.label),
      platform: text(v?.platform),
      osVersion: text(v?.osVersion),
      appVersion: text(v?.appVersion),
      qrHost: text(v?.qrHost),
      softwareGl: v?.softwareGl === true,
    }
  } catch (e) {
    console.error('desktop shell start-up information unavailable:', e)
    info = { ...EMPTY }
  }
  return { ...info }
}

export function currentLabel(): string {
  return info.label
}

export function osInfo(): { platform: string; version: string } {
  return { platform: info.platform, version: info.osVersion }
}

export function appVersion(): string {
  return info.appVersion
}

export function shellQrHost(): string {
  return info.qrHost
}

export function shellSoftwareGl(): boolean {
  return info.softwareGl
}

/** For tests: set the cached values directly. */
export function setShellInfo(next: Partial<ShellInfo>): void {
  info = { ...EMPTY, ...next }
}
