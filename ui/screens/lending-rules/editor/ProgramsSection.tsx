import { AppWindow, Plus, X } from "lucide-react";
import { useState, type FormEvent } from "react";
import type { LendingRulesDocument } from "../../../bridge/lending-records";
import { withProgramAdded, withProgramRemoved } from "../state/rules-draft";
import type { RulesEdit } from "./rules-edit";
import { RuleSwitch } from "./RuleSwitch";

export function ProgramsSection({ rules, edit }: { rules: LendingRulesDocument; edit: RulesEdit }) {
  const [name, setName] = useState("");
  const { enabled, names, notWhileFullScreen } = rules.programs;

  const add = (event: FormEvent) => {
    event.preventDefault();
    edit((r) => withProgramAdded(r, name));
    setName("");
  };

  return (
    <fieldset className="rule-section">
      <legend>
        <AppWindow aria-hidden="true" />
        程序
      </legend>
      <RuleSwitch
        id="lending-programs-enabled"
        checked={enabled}
        onChange={(on) => edit((r) => ({ ...r, programs: { ...r.programs, enabled: on } }))}
      >
        以下程序运行时不出借
      </RuleSwitch>
      {names.length === 0 ? (
        <p className="rule-hint">尚未添加程序</p>
      ) : (
        <ul className="program-names" aria-label="不出借时运行的程序">
          {names.map((listed, index) => (
            <li key={index} className="program-name">
              <span>{listed}</span>
              <button
                type="button"
                className="icon-button"
                aria-label={`删除程序 ${listed}`}
                title={`删除程序 ${listed}`}
                onClick={() => edit((r) => withProgramRemoved(r, index))}
              >
                <X aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
      {/* Its own form, so Enter in the name field adds the name rather than saving the rules. */}
      <form className="program-add" onSubmit={add}>
        <div className="field">
          <label htmlFor="lending-program-name">程序名</label>
          <input
            id="lending-program-name"
            type="text"
            placeholder="例如 game.exe"
            value={name}
            aria-describedby="lending-program-hint"
            onChange={(event) => setName(event.target.value)}
          />
        </div>
        <button type="submit" className="button-secondary" disabled={name.trim() === ""}>
          <Plus aria-hidden="true" />
          添加程序
        </button>
      </form>
      <p id="lending-program-hint" className="rule-hint">
        Windows：可执行文件名，不区分大小写，“.exe”可省略；Linux：可执行文件的文件名。
      </p>
      <RuleSwitch
        id="lending-full-screen"
        checked={notWhileFullScreen}
        disabled={!enabled}
        onChange={(on) =>
          edit((r) => ({ ...r, programs: { ...r.programs, notWhileFullScreen: on } }))
        }
      >
        全屏程序运行时不出借（游戏、演示、全屏视频；随上面的开关生效）
      </RuleSwitch>
    </fieldset>
  );
}
