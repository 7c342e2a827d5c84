import { DesktopSelect } from "../../../controls/select/DesktopSelect";
import type { ProviderProfile } from "../../../profile/provider-profile";
import { runtimeIds, runtimeTable } from "../../../runtimes/runtime-table";
import type { ScreenState } from "../state/screen-state";
import { managedControl } from "./AdvancedFields";
import { Field, fieldLabelId } from "./Field";
import type { ProfileEditor } from "./use-profile-editor";

const requiredKeyMessageId = "provider-api-key-required-message";
const noRuntimeModelText = "未匹配推理框架模型";

export interface RequiredFieldsProps {
  profile: ProviderProfile;
  screen: ScreenState;
  editor: ProfileEditor;
  secretsShown: boolean;
  onSecretsShownChange: (shown: boolean) => void;
  onApiKeyBlur: () => void;
  /** The profile's members a managed profile file holds: shown read-only. */
  managedFields: ReadonlySet<string>;
}

// The select control reads its choices from direct `option` children, so these are elements,
// not a component of their own.
function runtimeModelOptions(screen: ScreenState) {
  if (screen.runtimeModelChoices.length === 0) {
    const value = screen.effectiveRuntimeModelId || screen.fallbackRuntimeModelName;
    return <option value={value}>{screen.fallbackRuntimeModelName || noRuntimeModelText}</option>;
  }
  return screen.runtimeModelChoices.map(({ modelId, modelName }) => (
    <option key={modelId} value={modelId}>
      {modelName === modelId ? modelName : `${modelName} · ${modelId}`}
    </option>
  ));
}

export function RequiredFields({
  profile,
  screen,
  editor,
  secretsShown,
  onSecretsShownChange,
  onApiKeyBlur,
  managedFields,
}: RequiredFieldsProps) {
  const managed = (field: string) => managedFields.has(field);
  const secretType = secretsShown ? "text" : "password";
  const notice = runtimeTable[screen.runtime].notice;
  return (
    <div className="field-grid">
      <Field label="API 密钥" htmlFor="provider-api-key">
        <input
          id="provider-api-key"
          type={secretType}
          className={screen.keyMissing ? "input-required-warning" : undefined}
          value={profile.apiKey}
          placeholder="从霁川 Vediz 网站控制台获取供应API密钥"
          aria-invalid={screen.keyMissing || screen.keyMessage !== ""}
          aria-describedby={screen.keyMissing ? requiredKeyMessageId : undefined}
          autoComplete="off"
          onChange={(event) => editor.setField("apiKey", event.target.value)}
          onBlur={onApiKeyBlur}
        />
        {screen.keyMissing && (
          <p id={requiredKeyMessageId} className="field-required-message" role="alert">
            请填写 API 密钥后再启动供应节点
          </p>
        )}
      </Field>
      <Field label="供应模型" htmlFor="provider-model-code" managed={managed("modelCode")}>
        <DesktopSelect
          id="provider-model-code"
          aria-labelledby={fieldLabelId("provider-model-code")}
          disabled={managed("modelCode")}
          value={profile.modelCode}
          onChange={(event) => editor.setField("modelCode", event.target.value)}
        >
          {screen.modelChoices.map((code) => (
            <option key={code} value={code}>
              {code}
            </option>
          ))}
        </DesktopSelect>
      </Field>
      <Field label="推理框架" htmlFor="provider-runtime" managed={managed("apiFormat")}>
        <DesktopSelect
          id="provider-runtime"
          aria-labelledby={fieldLabelId("provider-runtime")}
          disabled={managed("apiFormat")}
          value={screen.runtime}
          onChange={(event) => editor.switchRuntime(event.target.value)}
        >
          {runtimeIds.map((runtime) => (
            <option key={runtime} value={runtime}>
              {runtimeTable[runtime].label}
            </option>
          ))}
        </DesktopSelect>
      </Field>
      <Field
        label="推理框架服务 URL"
        htmlFor="provider-runtime-base-url"
        managed={managed("baseUrl")}
      >
        <input
          id="provider-runtime-base-url"
          {...managedControl("provider-runtime-base-url", managed("baseUrl"))}
          value={screen.runtimeBaseUrl}
          placeholder={runtimeTable[screen.runtime].defaultBaseUrl}
          onChange={(event) => editor.setField("baseUrl", event.target.value)}
        />
      </Field>
      <Field
        label="推理框架模型"
        htmlFor="provider-runtime-model"
        managed={managed("runtimeModelId")}
      >
        <DesktopSelect
          id="provider-runtime-model"
          aria-labelledby={fieldLabelId("provider-runtime-model")}
          disabled={managed("runtimeModelId")}
          aria-label="推理框架模型"
          value={screen.effectiveRuntimeModelId}
          onChange={(event) => editor.setField("runtimeModelId", event.target.value)}
        >
          {runtimeModelOptions(screen)}
        </DesktopSelect>
      </Field>
      <Field label="推理框架 API 密钥" htmlFor="provider-runtime-api-key">
        <input
          id="provider-runtime-api-key"
          type={secretType}
          value={profile.runtimeApiKey}
          placeholder="可选"
          autoComplete="off"
          onChange={(event) => editor.setField("runtimeApiKey", event.target.value)}
        />
      </Field>
      {notice !== undefined && (
        <p className="runtime-framework-notice" role="status">
          {notice}
        </p>
      )}
      <label className="checkbox-field">
        <input
          type="checkbox"
          checked={secretsShown}
          onChange={(event) => onSecretsShownChange(event.target.checked)}
        />
        显示 API 密钥
      </label>
    </div>
  );
}
