import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { iconSubset } from './build/icon-subset'
import { buildSetting } from './build/build-settings'

const srcDir = fileURLToPath(new URL('./src', import.meta.url))

// The local-storage passphrase is one value shared with the native build: CMake hands it over in the
// environment, and a plain `npm run build` reads the same cache default, so there is never a second copy.
const localStoragePassphrase = buildSetting('NORVIK_LOCAL_STORAGE_PASSPHRASE')
// The same for the temporary user's token, so the back end and the page agree on who that user is.
const tempUserToken = buildSetting('NORVIK_TEMP_USER_TOKEN')
// Addresses reach the page as VITE_ variables; the QR image host defaults to the CMake cache default.
const qrHost = process.env.VITE_NORVIK_QR_HOST || buildSetting('NORVIK_QR_HOST')

export default defineConfig({
  // Absolute asset paths: windows load deep routes such as "/norvik/editor?…", against which
  // relative "./assets/…" would resolve to "/norvik/assets/…" and miss the asset table.
  base: '/',
  plugins: [vue(), iconSubset(srcDir)],
  resolve: {
    alias: { '@': srcDir },
  },
  define: {
    __LOCAL_STORAGE_PASSPHRASE__: JSON.stringify(localStoragePassphrase),
    __TEMP_USER_TOKEN__: JSON.stringify(tempUserToken),
    'import.meta.env.VITE_NORVIK_QR_HOST': JSON.stringify(qrHost),
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __INTLIFY_DROP_MESSAGE_COMPILER__: true,
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
  },
  server: {
    port: 3201,
    strictPort: true,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // naive-ui alone is larger than the default warning limit; every asset is served locally.
    chunkSizeWarningLimit: 2048,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'build/**/*.test.ts', 'scripts/**/*.test.ts'],
    restoreMocks: true,
    // the frame and router tests load the whole module graph afresh
    testTimeout: 30000,
  },
})
