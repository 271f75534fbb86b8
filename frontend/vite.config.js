import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'

const here = (path) => fileURLToPath(new URL(path, import.meta.url))

// Both pages are served from the client's own origin: absolute /assets/ paths,
// hashed names, and nothing inlined so every font is a file of its own.
export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss()],
  build: {
    outDir: here('../dist-desktop'),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    modulePreload: { polyfill: true },
    rollupOptions: {
      input: {
        'desktop-launcher': here('desktop-launcher.html'),
        'incoming-call': here('incoming-call.html'),
      },
    },
  },
  test: {
    include: ['src/**/*.test.{js,jsx}'],
    // Limits that stop a hang, not a slow run: the tests also run on machines
    // busy with other builds.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
})
