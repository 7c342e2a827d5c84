import { BatteryCharging, Keyboard, Thermometer } from "lucide-react";
import { lendingRuleLimits, type LendingRulesDocument } from "../../../bridge/lending-records";
import { NumberField } from "./NumberField";
import type { RulesEdit } from "./rules-edit";
import { RuleSwitch } from "./RuleSwitch";

interface SectionProps {
  rules: LendingRulesDocument;
  edit: RulesEdit;
}

export function IdleSection({ rules, edit }: SectionProps) {
  const { idleMinutes } = lendingRuleLimits;
  return (
    <fieldset className="rule-section">
      <legend>
        <Keyboard aria-hidden="true" />
        仅在空闲时出借
      </legend>
      <RuleSwitch
        id="lending-idle-enabled"
        checked={rules.idle.enabled}
        onChange={(on) => edit((r) => ({ ...r, idle: { ...r.idle, enabled: on } }))}
      >
        键盘和鼠标闲置一段时间后才出借，一有操作即暂停
      </RuleSwitch>
      <NumberField
        id="lending-idle-minutes"
        label="闲置分钟数"
        value={rules.idle.minutes}
        min={idleMinutes.min}
        max={idleMinutes.max}
        disabled={!rules.idle.enabled}
        onChange={(minutes) => edit((r) => ({ ...r, idle: { ...r.idle, minutes } }))}
      />
    </fieldset>
  );
}

export function BatterySection({ rules, edit }: SectionProps) {
  return (
    <fieldset className="rule-section">
      <legend>
        <BatteryCharging aria-hidden="true" />
        电源
      </legend>
      <RuleSwitch
        id="lending-battery-enabled"
        checked={rules.battery.enabled}
        onChange={(on) => edit((r) => ({ ...r, battery: { enabled: on } }))}
      >
        使用电池供电时不出借
      </RuleSwitch>
    </fieldset>
  );
}

export function GpuSection({ rules, edit }: SectionProps) {
  const { temperatureCelsius, powerPercent } = lendingRuleLimits;
  return (
    <fieldset className="rule-section">
      <legend>
        <Thermometer aria-hidden="true" />
        显卡温度和功耗
      </legend>
      <RuleSwitch
        id="lending-gpu-enabled"
        checked={rules.gpu.enabled}
        onChange={(on) => edit((r) => ({ ...r, gpu: { ...r.gpu, enabled: on } }))}
      >
        任一显卡达到上限时暂停出借，回落 5 °C / 10 % 并保持一段时间后恢复
      </RuleSwitch>
      <div className="rule-fields">
        <NumberField
          id="lending-gpu-temperature"
          label="温度上限（°C）"
          value={rules.gpu.temperatureCelsius}
          min={temperatureCelsius.min}
          max={temperatureCelsius.max}
          disabled={!rules.gpu.enabled}
          onChange={(value) =>
            edit((r) => ({ ...r, gpu: { ...r.gpu, temperatureCelsius: value } }))
          }
        />
        <NumberField
          id="lending-gpu-power"
          label="功耗上限（功耗墙的 %）"
          value={rules.gpu.powerPercent}
          min={powerPercent.min}
          max={powerPercent.max}
          disabled={!rules.gpu.enabled}
          onChange={(value) => edit((r) => ({ ...r, gpu: { ...r.gpu, powerPercent: value } }))}
        />
      </div>
    </fieldset>
  );
}
