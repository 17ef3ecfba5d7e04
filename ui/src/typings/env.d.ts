/// <reference types="vite/client" />

declare const __LOCAL_STORAGE_PASSPHRASE__: string
declare const __TEMP_USER_TOKEN__: string

interface ImportMetaEnv {
  /** Origin of the sign-in page's QR image service (build setting NORVIK_QR_HOST). */
  readonly VITE_NORVIK_QR_HOST: string
}

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, any>
  export default component
}

declare module 'virtual:norvik-icons' {
  import type { IconifyJSON } from '@iconify/vue/offline'
  const sets: IconifyJSON[]
  export default sets
}
