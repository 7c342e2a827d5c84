import { Save, SlidersHorizontal } from "lucide-react";
import type { LendingRulesDocument } from "../../../bridge/lending-records";
import { BatterySection, GpuSection, IdleSection } from "./OtherSections";
import { ProgramsSection } from "./ProgramsSection";
import type { RulesEdit } from "./rules-edit";
import { ScheduleSection } from "./ScheduleSection";

export interface RulesEditorProps {
  rules: LendingRulesDocument;
  edit: RulesEdit;
  onSave: () => void;
  saving: boolean;
  /** What the save line says: unsaved changes, saved, or nothing. */
  saveStatus: string;
}

/** Every rule, edited in place and written by one save. */
export function RulesEditor({ rules, edit, onSave, saving, saveStatus }: RulesEditorProps) {
  return (
    <section className="panel rules-editor" aria-labelledby="lending-rules-editor-title">
      <div className="panel-header">
        <h2 id="lending-rules-editor-title">
          <SlidersHorizontal aria-hidden="true" />
          规则
        </h2>
      </div>
      <p className="rule-hint">
        每条规则默认关闭；关闭全部规则时，出借与以前一样只由“启动”和“停止”决定。
      </p>
      <ScheduleSection rules={rules} edit={edit} />
      <IdleSection rules={rules} edit={edit} />
      <ProgramsSection rules={rules} edit={edit} />
      <BatterySection rules={rules} edit={edit} />
      <GpuSection rules={rules} edit={edit} />
      <div className="rules-save-bar">
        <span className="rules-save-status" role="status">
          {saveStatus}
        </span>
        <button type="button" className="button-primary" disabled={saving} onClick={onSave}>
          <Save aria-hidden="true" />
          {saving ? "保存中" : "保存规则"}
        </button>
      </div>
    </section>
  );
}
