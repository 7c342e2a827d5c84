import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The browser suite: node tests driving chromium against the production build in ../dist.
export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // One chromium at a time keeps the suite steady on a loaded machine.
    fileParallelism: false,
  },
});
