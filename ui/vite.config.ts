import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { readDeploymentSettings } from "./deployment/deployment-settings.ts";

const pageRoot = fileURLToPath(new URL(".", import.meta.url));
const deploymentFile = fileURLToPath(new URL("../assets/deployment.json", import.meta.url));
const deployment = readDeploymentSettings(
  JSON.parse(readFileSync(deploymentFile, "utf8")),
  deploymentFile,
);

export default defineConfig({
  root: pageRoot,
  plugins: [react()],
  define: {
    __VEDIZ_DEPLOYMENT__: JSON.stringify(deployment),
  },
  build: {
    // The native build embeds the page from the repository's dist/ folder.
    outDir: "../dist",
    emptyOutDir: true,
  },
  server: {
    port: 1420,
    strictPort: true,
  },
  test: {
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**"],
  },
});
