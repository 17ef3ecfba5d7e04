export type SectionKey = 'app' | 'terminal' | 'theme' | 'hotKeys' | 'highlight'

export interface NavEntry {
  title: string
  key: string
  icon: string
  active: boolean
}

/** The navigation column in its fixed order; `t` gives catalogue texts. "高亮" is not translated. */
export function navEntries(activeKey: string, t: (key: string) => string): NavEntry[] {
  const entries = [
    { title: t('message.setting.app.title'), key: 'app', icon: 'ep:setting' },
    { title: t('message.setting.terminal.title'), key: 'terminal', icon: 'mingcute:terminal-box-line' },
    { title: t('message.setting.color_scheme.title'), key: 'theme', icon: 'fluent-mdl2:color' },
    { title: t('message.setting.hotkeys.title'), key: 'hotKeys', icon: 'mingcute:hotkey-line' },
    { title: '高亮', key: 'highlight', icon: 'cil:highlighter' },
  ]
  return entries.map((e) => ({ ...e, active: e.key === activeKey }))
}

const SECTIONS: readonly string[] = ['app', 'terminal', 'theme', 'hotKeys', 'highlight']

/** The section a key shows, or null for a key the page does not know ("开发中"). */
export function sectionOf(key: string): SectionKey | null {
  return SECTIONS.includes(key) ? (key as SectionKey) : null
}
