// Builds the two pages of the desktop program: index.html (main window) and settings.html
// (settings window). Rollup's default splitting leaves exactly one shared chunk for what
// both pages import; no manual chunking. The target is one that WebKitGTK 2.40 runs.
import { defineConfig } from "vite";

export default defineConfig({
  base: "/",
  build: {
    target: "safari15",
    cssCodeSplit: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { index: "index.html", settings: "settings.html" },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
