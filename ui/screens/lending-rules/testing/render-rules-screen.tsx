import { render } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { LendingRulesDocument } from "../../../bridge/lending-records";
import { everyRuleOn, quietSnapshot } from "../../../bridge/testing/lending-fixtures";
import { ScriptedBridge } from "../../testing/scripted-bridge";
import { LendingRulesScreen } from "../LendingRulesScreen";

export const rulesFile = "/home/user/.config/com.brindle.vediz/lending-rules.json";

/** A bridge whose rules file holds `rules` and whose engine is not lending. */
export function rulesBridge(rules: LendingRulesDocument = everyRuleOn()): ScriptedBridge {
  return new ScriptedBridge()
    .answer("loadLendingRules", () => ({ file: rulesFile, rules, error: null }))
    .answer("getLendingSnapshot", quietSnapshot())
    .answer("saveLendingRules", quietSnapshot())
    .answer("pauseLending", quietSnapshot())
    .answer("resumeLending", quietSnapshot())
    .answer("loadUnattendedSettings", { resumeLending: true, startAtLogin: false })
    .answer("saveUnattendedSettings", (change) => ({
      resumeLending: change.resumeLending,
      startAtLogin: change.startAtLogin ?? false,
    }));
}

export function renderRulesScreen(bridge: ScriptedBridge = rulesBridge(), shown = true) {
  const user = userEvent.setup();
  const view = render(<LendingRulesScreen bridge={bridge} shown={shown} />);
  return { bridge, user, view };
}
