import { useState } from "react";
import type { DesktopBridge } from "../bridge/desktop-bridge";
import { LendingRulesScreen } from "../screens/lending-rules/LendingRulesScreen";
import { ProviderScreen } from "../screens/provider/ProviderScreen";
import { P2pPlaceholder } from "./P2pPlaceholder";
import { useProfileState } from "./profile/useProfileState";
import { useUiScale } from "./scale/useUiScale";
import { Sidebar, type AppPage } from "./Sidebar";

export interface AppRootProps {
  bridge: DesktopBridge;
}

/**
 * The page around the screens. Every page is drawn from the start and only hidden, so the
 * provider screen's subscription, polls and timers carry on while another page is shown, and
 * rules edited but not saved are still there on return. The rules page asks the engine for its
 * state only while it is shown.
 */
export function AppRoot({ bridge }: AppRootProps) {
  const [profileState, changeProfile] = useProfileState(bridge);
  const [activePage, setActivePage] = useState<AppPage>("provider");
  const [scale, setScale] = useUiScale();

  return (
    <div className="app-shell">
      <Sidebar
        activePage={activePage}
        onNavigate={setActivePage}
        scale={scale}
        onScaleChange={setScale}
      />
      <main className="app-main">
        <div className="app-page" hidden={activePage !== "provider"}>
          <ProviderScreen
            bridge={bridge}
            initialProfile={profileState.profile}
            onProfileChange={changeProfile}
            managedFields={profileState.managed?.fields}
          />
        </div>
        <div className="app-page" hidden={activePage !== "consumer"}>
          <P2pPlaceholder />
        </div>
        <div className="app-page" hidden={activePage !== "lendingRules"}>
          <LendingRulesScreen bridge={bridge} shown={activePage === "lendingRules"} />
        </div>
      </main>
    </div>
  );
}
