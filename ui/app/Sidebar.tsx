import { Network, Server, ShieldCheck, type LucideIcon } from "lucide-react";
import { desktopVersion } from "../profile/launch-arguments";
import { BrandLockup } from "./BrandLockup";
import { UiScaleControl } from "./scale/UiScaleControl";
import { ThemeDropdown } from "./theme/ThemeDropdown";

export type AppPage = "provider" | "consumer" | "lendingRules";

interface NavigationItem {
  page: AppPage;
  icon: LucideIcon;
  label: string;
}

const navigationItems: readonly NavigationItem[] = [
  { page: "provider", icon: Server, label: "供应 Vediz" },
  { page: "consumer", icon: Network, label: "P2P 获取" },
  { page: "lendingRules", icon: ShieldCheck, label: "出借规则" },
];

export interface SidebarProps {
  activePage: AppPage;
  onNavigate: (page: AppPage) => void;
  scale: number;
  onScaleChange: (percent: number) => void;
}

export function Sidebar({ activePage, onNavigate, scale, onScaleChange }: SidebarProps) {
  const version = `v${desktopVersion}`;
  return (
    <aside className="sidebar">
      <div className="sidebar-top">
        <BrandLockup compact />
        <ThemeDropdown />
      </div>
      <nav className="sidebar-nav" aria-label="Vediz 功能导航">
        {navigationItems.map(({ page, icon: Icon, label }) => (
          <button
            key={page}
            type="button"
            className={page === activePage ? "nav-button active" : "nav-button"}
            aria-current={page === activePage ? "page" : undefined}
            onClick={() => onNavigate(page)}
          >
            <Icon size={18} aria-hidden="true" />
            <span>{label}</span>
          </button>
        ))}
      </nav>
      <footer className="sidebar-footer" aria-label={`本地控制台，当前版本 ${version}`}>
        <UiScaleControl scale={scale} onScaleChange={onScaleChange} />
        <div className="console-status">
          <span className="console-state">
            <span className="console-dot" aria-hidden="true" />
            本地控制台
          </span>
          <span className="console-version">{version}</span>
        </div>
      </footer>
    </aside>
  );
}
