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
