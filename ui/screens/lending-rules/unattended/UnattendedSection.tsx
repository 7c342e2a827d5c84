import { Power } from "lucide-react";
import { RuleSwitch } from "../editor/RuleSwitch";
import type { UnattendedSettingsFlow } from "../flows/use-unattended-settings";

/**
 * Lending with nobody at the computer: the app starting at login, and lending that was wanted
 * coming back after a restart. The start-at-login switch is shown only where the host can start
 * at login (not on a server, not in a browser).
 */
export function UnattendedSection({ flow }: { flow: UnattendedSettingsFlow }) {
  const { settings, loaded, loadError, busy, saveError } = flow;
  const disabled = !loaded || busy;
  return (
    <section className="panel unattended-panel" aria-labelledby="lending-unattended-title">
      <div className="panel-header">
        <h2 id="lending-unattended-title">
          <Power aria-hidden="true" />
          无人值守
        </h2>
      </div>
      {settings.startAtLogin !== null && (
        <RuleSwitch
          id="lending-start-at-login"
          checked={settings.startAtLogin}
          disabled={disabled}
          onChange={(on) => void flow.setStartAtLogin(on)}
        >
          登录系统时自动启动
        </RuleSwitch>
      )}
      <RuleSwitch
        id="lending-resume-lending"
        checked={settings.resumeLending}
        disabled={disabled}
        onChange={(on) => void flow.setResumeLending(on)}
      >
        重启后自动恢复出借
      </RuleSwitch>
      {loadError !== "" && (
        <p className="rules-error" role="alert">
          设置文件无法读取：{loadError}。切换开关会替换这个文件，原文件保留在同一文件夹中。
        </p>
      )}
      {saveError !== "" && (
        <p className="rules-error" role="alert">
          {saveError}
        </p>
      )}
    </section>
  );
}
