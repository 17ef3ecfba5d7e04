import { shallowReactive, type Component } from 'vue'
import type { FocusRecord } from '@/utils/terminal/view-focus-manager'

/** The footer's tabs, in the order they are shown; a tab appears only once its panel is registered. */
export const FOOTER_TABS = [
  { value: 'fileManager', label: 'SFTP' },
  { value: 'process', label: '进程管理' },
  { value: 'processTrafficAnalysis', label: '流量监控' },
  { value: 'userLoginInfo', label: '登录日志' },
  { value: 'dockerInfo', label: 'Docker', icon: 'mdi:docker' },
  { value: 'portForwarding', label: '端口转发', icon: 'mdi:lan' },
  { value: 'shortcutCmd', label: '快捷命令' },
] as const

export type FooterTabValue = (typeof FOOTER_TABS)[number]['value']

/** Selected by a floating footer that shows no panel. */
export const NO_TAB = 'virtual_value'

/** What the footer knows of its terminal view; a panel takes what it needs of it. */
export interface FooterContext {
  sessionId: string
  channelId: string
  baseInfo: { online: boolean } & Record<string, unknown>
  fileManagerInfo: unknown
  sshParam: unknown
  hiddenFile: boolean
  view: FocusRecord
  /** True while the panel's tab is selected. */
  active: boolean
  /** Types text into the view's terminal. */
  execute(text: string): void
  setFollowTheShell(value: unknown): void
  changeHiddenFile(value: unknown): void
}

export interface FooterPanel {
  component: Component
  /** The props and listeners the panel is mounted with. */
  bind(ctx: FooterContext): Record<string, unknown>
}

const panels = shallowReactive(new Map<FooterTabValue, FooterPanel>())

/**
 * Each area registers its own panel from a module in `./footer-panels/` (the footer loads every
 * module there), so areas never edit each other's files.
 */
export function registerFooterPanel(value: FooterTabValue, panel: FooterPanel): void {
  panels.set(value, panel)
}

export function footerPanel(value: string): FooterPanel | undefined {
  return panels.get(value as FooterTabValue)
}

/** @internal tests only */
export function unregisterFooterPanel(value: FooterTabValue): void {
  panels.delete(value)
}
