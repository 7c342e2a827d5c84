import type { DesktopBridge } from "../../bridge/desktop-bridge";
import type { ProviderProfile } from "../../profile/provider-profile";

export interface ProviderScreenProps {
  bridge: DesktopBridge;
  initialProfile: ProviderProfile;
  onProfileChange(profile: ProviderProfile): void;
}

/** The page's main screen: the provider profile, the agent's controls, status and logs. */
export function ProviderScreen(_props: ProviderScreenProps) {
  return (
    <section className="provider-screen">
      <header className="toolbar">
        <h1>供应 Vediz</h1>
      </header>
    </section>
  );
}
