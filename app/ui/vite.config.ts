// Builds the two pages of the desktop program: index.html (main window) and settings.html
// (settings window). Rollup's default splitting leaves exactly one shared chunk for what
// both pages import; no manual chunking. The target is one that WebKitGTK 2.40 runs.
import { defineConfig } from "vitest/config";

export default defineConfig({
  base: "/",
  build: {
    target: "safari15",
    cssCodeSplit: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { index: "index.html", settings: "settings.html" },
      // Only naming: the one chunk both pages share, and its style sheet, are called "shared".
      output: {
        chunkFileNames: "assets/shared-[hash].js",
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? "";
          const page = name === "index.css" || name === "settings.css";
          return name.endsWith(".css") && !page ? "assets/shared-[hash][extname]" : "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
