import type { LendingRulesDocument } from "../../../bridge/lending-records";

/** How the sections change the edited rules. */
export type RulesEdit = (change: (rules: LendingRulesDocument) => LendingRulesDocument) => void;
