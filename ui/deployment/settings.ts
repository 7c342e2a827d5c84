import type { DeploymentSettings } from "./deployment-settings";

// Replaced by the build (see vite.config.ts) with the checked contents of assets/deployment.json.
declare const __VEDIZ_DEPLOYMENT__: DeploymentSettings;

export const deploymentSettings: Readonly<DeploymentSettings> = Object.freeze(__VEDIZ_DEPLOYMENT__);
