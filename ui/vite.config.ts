import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { readDeploymentSettings } from "./deployment/deployment-settings.ts";

const pageRoot = fileURLToPath(new URL(".", import.meta.url));
// A build for another deployment (the demo on loopback) names its own settings file.
const deploymentFile = process.env.VEDIZ_DEPLOYMENT_FILE
  ? resolve(process.env.VEDIZ_DEPLOYMENT_FILE)
  : fileURLToPath(new URL("../assets/deployment.json", import.meta.url));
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
    // By hand the page lands in the repository's dist/ (the browser suite serves it from
    // there); the native build passes its own --outDir.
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
