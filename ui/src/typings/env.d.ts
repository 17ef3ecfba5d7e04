/// <reference types="vite/client" />

declare const __LOCAL_STORAGE_PASSPHRASE__: string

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
