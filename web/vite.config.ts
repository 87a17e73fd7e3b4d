import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Built files are embedded into the desktop program, so the output must be
// deterministic and self-contained: no inline module preload polyfill.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
