import { describe, expect, it, vi } from 'vitest'
import { createAppI18n } from '.'
import zhCatalogue from './langs/zh-cn'
import enCatalogue from './langs/en'

/** Every text of a catalogue with its key; an entry left empty (null) has no text. */
function texts(tree: object, prefix = ''): [string, string][] {
  return Object.entries(tree).flatMap(([k, v]): [string, string][] => {
    if (typeof v === 'string') return [[prefix + k, v]]
    return v && typeof v === 'object' ? texts(v, `${prefix}${k}.`) : []
  })
}

describe('message catalogue', () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  const zh = createAppI18n('zh-CN').global
  const en = createAppI18n('en').global

  it.each([
    ['message.routes.norvik.session', '会话', 'session'],
    ['message.routes.norvik.env', '环境', 'message.routes.norvik.env'],
    ['message.routes.norvik.shortcutCmd', '快捷命令', 'shortcutCmd'],
    ['message.setting.app.update-Log', '更新日志', 'update log'],
    ['message.setting.color_scheme.title', '配色方案', 'Color scheme'],
    ['message.setting.terminal.frintend', '前端', 'Frontend'],
    ['message.setting.terminal.blink-cursor', '光标闪烁', 'Blink Cursro'],
    ['message.setting.terminal.line-padding', '行间距', 'Ling Padding'],
    ['message.setting.terminal.bracketed-paste', 'Bracketed粘贴(需要Shell支持)', 'Bracketed paste (requires shell support)'],
    ['message.setting.terminal.scroll-on-input-desc', '当输入时,终端滚动到底部', 'Scroll to the bottom when input is received'],
    ['message.setting.hotkeys.title', '快捷键', 'Hotkeys'],
    ['message.setting.hotkeys.copy-to-clipboard', '复制到剪贴板', 'Copy'],
    ['message.setting.hotkeys.next-tab', '下一个标签页', 'message.setting.hotkeys.next-tab'],
    ['message.setting.hotkeys.previous-tab', '上一个标签页', 'message.setting.hotkeys.previous-tab'],
    ['message.setting.hotkeys.tab-10', 'Tab 10', 'message.setting.hotkeys.tab-10'],
    ['message.setting.hotkeys.ctrl-c', '智能 Ctrl-C (复制/中止)', 'message.setting.hotkeys.ctrl-c'],
    [
      'message.setting.hotkeys.reconnect-current-tab-(serial/telnet/ssh)',
      '重新连接当前标签页（串行/远程登录/SSH）',
      'message.setting.hotkeys.reconnect-current-tab-(serial/telnet/ssh)',
    ],
    ['message.setting.hotkeys.broadcast-all-tabs', '广播到所有标签页', 'message.setting.hotkeys.broadcast-all-tabs'],
    ['message.setting.hotkeys.history-cmd', '历史命令', 'message.setting.hotkeys.history-cmd'],
    ['message.setting.hotkeys.move-tab-left', '向左移动标签页', 'message.setting.hotkeys.move-tab-left'],
    ['message.setting.hotkeys.move-tab-right', '向右移动标签页', 'message.setting.hotkeys.move-tab-right'],
  ])('%s', (key, zhText, enText) => {
    expect(zh.t(key)).toBe(zhText)
    expect(en.t(key)).toBe(enText)
  })

  it('falls back to English for a key the Chinese catalogue lacks', () => {
    const i18n = createAppI18n('zh-CN')
    i18n.global.mergeLocaleMessage('en', { message: { only: { en: 'English only' } } })
    expect(i18n.global.t('message.only.en')).toBe('English only')
  })

  // The page runs without the message compiler: a text is shown as written, so a placeholder, plural
  // or link in one would reach the screen as its raw syntax.
  it('shows every text as written, and no text needs the compiler', () => {
    for (const [locale, catalogue] of [['zh-CN', zhCatalogue], ['en', enCatalogue]] as const) {
      const { t } = createAppI18n(locale).global
      for (const [key, text] of texts(catalogue)) {
        expect(text, key).not.toMatch(/[{}@|]/)
        expect(t(key), key).toBe(text)
      }
    }
  })
})
