/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { FONT_NAMES, subsetFonts } from './scripts/subset-fonts.mjs';

// The shell serves the page and its assets from one origin of its own scheme; plain same-origin
// requests avoid depending on how the web view treats CORS for that scheme.
const sameOriginAssets: Plugin = {
  name: 'kelvo-same-origin-assets',
  transformIndexHtml: {
    order: 'post',
    handler: (html) => html.replace(/ crossorigin(="[^"]*")?/g, ''),
  },
};

// The built page ships the fonts cut to the characters it can show; the styles keep naming the
// font package's files.
const fontFolder = new URL('./node_modules/.cache/page-fonts/', import.meta.url).pathname;
const subsetPageFonts: Plugin = {
  name: 'kelvo-subset-fonts',
  apply: 'build',
  config: () => ({
    resolve: {
      alias: FONT_NAMES.map((name) => ({
        find: `@fontsource-variable/geologica/files/${name}`,
        replacement: fontFolder + name,
      })),
    },
  }),
  buildStart: () => subsetFonts(fontFolder),
};

export default defineConfig({
  plugins: [react(), sameOriginAssets, subsetPageFonts],
  base: '/',
  build: {
    outDir: 'dist',
    minify: 'terser',
    terserOptions: { compress: { passes: 2 }, module: true },
    emptyOutDir: true,
    // Fonts must stay files: the page's policy allows data: only for images.
    assetsInlineLimit: 0,
    // The shell's policy has no room for the inline preload helper either.
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? '';
          const font = /geologica-(latin|cyrillic)-wght-normal\.woff2$/.exec(name);
          if (font) return `assets/geologica-${font[1]}-[hash][extname]`;
          return 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./test/setup.ts'],
    include: ['test/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // A guard against a hang, not a speed limit: the first test of a file renders the whole app
    // in jsdom, which takes seconds on a busy machine.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
