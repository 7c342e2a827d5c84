import { render } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import type { ProviderDesktopVersionCheckPayload } from "../../../bridge/records";
import { createDefaultProfile, type ProviderProfile } from "../../../profile/provider-profile";
import { ProviderScreen } from "../ProviderScreen";
import { ScriptedBridge } from "../../testing/scripted-bridge";

export const validApiKey = "vdz-live-0123456789";

export const allowedVersion: ProviderDesktopVersionCheckPayload = {
  component: "desktop",
  currentVersion: "0.6.2",
  minimumVersion: "",
  minProviderVersion: "",
  upgradeRequired: false,
  forceUpgrade: false,
  downloadUrl: "",
};

/** A bridge with a quiet platform and an idle agent; tests hold or change what they look at. */
export function quietBridge(): ScriptedBridge {
  return new ScriptedBridge()
    .answer("getProviderModelCatalog", [])
    .answer("checkDesktopVersion", allowedVersion)
    .answer("getProviderProcessSnapshot", { status: "idle" })
    .answer("setProviderLogStreamVisible", undefined)
    .answer("openExternalUrl", undefined)
    .answer("startProvider", { status: "running", pid: 4242 })
    .answer("stopProvider", { status: "stopping" });
}

export function testProfile(fields: Partial<ProviderProfile> = {}): ProviderProfile {
  return { ...createDefaultProfile("test-node"), apiKey: validApiKey, ...fields };
}

/**
 * Draws the screen under a root that, like the application's, keeps every reported profile and
 * hands it back.
 */
export function renderProviderScreen(
  options: {
    bridge?: ScriptedBridge;
    profile?: Partial<ProviderProfile>;
    managedFields?: readonly string[];
  } = {},
) {
  const bridge = options.bridge ?? quietBridge();
  const reported: ProviderProfile[] = [];
  const initial = testProfile(options.profile);

  function Root() {
    const [profile, setProfile] = useState(initial);
    return (
      <ProviderScreen
        bridge={bridge}
        initialProfile={profile}
        managedFields={options.managedFields}
        onProfileChange={(changed) => {
          reported.push(changed);
          setProfile(changed);
        }}
      />
    );
  }

  const user = userEvent.setup();
  const view = render(<Root />);
  const lastReported = () => reported[reported.length - 1];
  return { bridge, reported, lastReported, user, view };
}
