import { ChevronDown, Save, Settings, SlidersHorizontal } from "lucide-react";
import { useState } from "react";
import type { ProviderProfile } from "../../../profile/provider-profile";
import type { ScreenState } from "../state/screen-state";
import { AdvancedFields } from "./AdvancedFields";
import { RequiredFields } from "./RequiredFields";
import type { ProfileEditor } from "./use-profile-editor";

export interface ConfigurationPanelProps {
  profile: ProviderProfile;
  screen: ScreenState;
  editor: ProfileEditor;
  onSave: () => void;
  onApiKeyBlur: () => void;
  /** The profile's members a managed profile file holds. */
  managedFields?: ReadonlySet<string>;
}

const noManagedFields: ReadonlySet<string> = new Set();

export function ConfigurationPanel({
  profile,
  screen,
  editor,
  onSave,
  onApiKeyBlur,
  managedFields = noManagedFields,
}: ConfigurationPanelProps) {
  const [secretsShown, setSecretsShown] = useState(false);
  const [advancedShown, setAdvancedShown] = useState(false);
  return (
    <section className="panel config-panel">
      <div className="panel-header">
        <h2>
          <Settings aria-hidden="true" />
          配置
        </h2>
        <button type="button" className="button-secondary" title="保存配置" onClick={onSave}>
          <Save aria-hidden="true" />
          保存
        </button>
      </div>
      <RequiredFields
        profile={profile}
        screen={screen}
        editor={editor}
        secretsShown={secretsShown}
        onSecretsShownChange={setSecretsShown}
        onApiKeyBlur={onApiKeyBlur}
        managedFields={managedFields}
      />
      <button
        type="button"
        className="advanced-toggle"
        aria-expanded={advancedShown}
        onClick={() => setAdvancedShown((shown) => !shown)}
      >
        <SlidersHorizontal aria-hidden="true" />
        高级配置
        <ChevronDown
          className={advancedShown ? "advanced-chevron is-open" : "advanced-chevron"}
          aria-hidden="true"
        />
      </button>
      {advancedShown && (
        <AdvancedFields profile={profile} editor={editor} managedFields={managedFields} />
      )}
    </section>
  );
}
