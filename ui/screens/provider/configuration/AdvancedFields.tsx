import { DesktopSelect } from "../../../controls/select/DesktopSelect";
import { numericSettingLimits, type NumericSettingName } from "../../../profile/numeric-settings";
import { managedFieldMark, type ProviderProfile } from "../../../profile/provider-profile";
import { LOG_LEVEL_OPTIONS } from "../../../status/labels";
import { Field, fieldLabelId, managedMarkId } from "./Field";
import type { ProfileEditor } from "./use-profile-editor";

type TextSettingName =
  "nodeName" | "providerBaseUrl" | "relayWsUrl" | "statePath" | "supervisorControlPath";

const textSettings: readonly { field: TextSettingName; label: string }[] = [
  { field: "nodeName", label: "节点名称（默认机器名）" },
  { field: "providerBaseUrl", label: "供应方 API" },
  { field: "relayWsUrl", label: "中继 WS" },
  { field: "statePath", label: "状态文件" },
  { field: "supervisorControlPath", label: "控制文件" },
];

const numericSettings: readonly { field: NumericSettingName; label: string }[] = [
  { field: "maxP2pConnections", label: "P2P 并发" },
  { field: "maxTotalConcurrency", label: "总并发" },
];

/** A stored field may hold anything; the form shows text, and nothing for no value. */
function shownText(value: unknown): string {
  // eslint-disable-next-line @typescript-eslint/no-base-to-string -- whatever the record holds is shown as text
  return value === undefined || value === null ? "" : String(value);
}

/** What a control of a field the managed profile file holds gets: read-only and the mark. */
export function managedControl(htmlFor: string, managed: boolean) {
  return managed ? { readOnly: true, "aria-describedby": managedMarkId(htmlFor) } : {};
}

export function AdvancedFields({
  profile,
  editor,
  managedFields,
}: {
  profile: ProviderProfile;
  editor: ProfileEditor;
  managedFields: ReadonlySet<string>;
}) {
  const p2pManaged = managedFields.has("p2pEnabled");
  return (
    <div className="field-grid advanced-grid">
      {textSettings.map(({ field, label }) => (
        <Field
          key={field}
          label={label}
          htmlFor={`provider-${field}`}
          managed={managedFields.has(field)}
        >
          <input
            id={`provider-${field}`}
            value={shownText(profile[field])}
            {...managedControl(`provider-${field}`, managedFields.has(field))}
            onChange={(event) => editor.setField(field, event.target.value)}
          />
        </Field>
      ))}
      <Field label="日志级别" htmlFor="provider-logLevel" managed={managedFields.has("logLevel")}>
        <DesktopSelect
          id="provider-logLevel"
          aria-labelledby={fieldLabelId("provider-logLevel")}
          disabled={managedFields.has("logLevel")}
          value={shownText(profile.logLevel)}
          onChange={(event) => editor.setField("logLevel", event.target.value)}
        >
          {LOG_LEVEL_OPTIONS.map(({ value, label }) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </DesktopSelect>
      </Field>
      <label className="checkbox-field">
        <input
          type="checkbox"
          checked={profile.p2pEnabled === true}
          disabled={p2pManaged}
          onChange={(event) => editor.setField("p2pEnabled", event.target.checked)}
        />
        P2P
        {p2pManaged && <span className="field-managed-mark">{managedFieldMark}</span>}
      </label>
      {numericSettings.map(({ field, label }) => (
        <Field
          key={field}
          label={label}
          htmlFor={`provider-${field}`}
          managed={managedFields.has(field)}
        >
          <input
            id={`provider-${field}`}
            type="number"
            {...numericSettingLimits[field]}
            {...managedControl(`provider-${field}`, managedFields.has(field))}
            value={shownText(profile[field])}
            onChange={(event) => editor.setNumber(field, event.target.value)}
          />
        </Field>
      ))}
    </div>
  );
}
