import type { App } from 'vue'
import { createI18n } from 'vue-i18n'
import { localStg } from '@/utils/storage'
import zhCN from './langs/zh-cn'
import en from './langs/en'

export const DEFAULT_LOCALE = 'zh-CN'

export function createAppI18n(locale: string) {
  return createI18n({
    legacy: false,
    locale,
    fallbackLocale: 'en',
    messages: { 'zh-CN': zhCN, en },
    // Every text is plain, without placeholders, plurals or links, so a message is its own text. The
    // build leaves vue-i18n's message compiler out (__INTLIFY_DROP_MESSAGE_COMPILER__): the main
    // page's heap would hold that parser for its whole life and walk it at every full collection.
    messageCompiler: (message) => () => message as string,
  })
}

/** The language comes from "lang" when it holds one; the UI never writes it. */
function storedLocale(): string {
  const lang = localStg.get<unknown>('lang')
  return typeof lang === 'string' && lang ? lang : DEFAULT_LOCALE
}

export const i18n = createAppI18n(storedLocale())

export function setupI18n(app: App): void {
  app.use(i18n)
}

/** Translation outside components; a key found in no catalogue gives the key itself. */
export function t(key: string): string {
  return i18n.global.t(key)
}
