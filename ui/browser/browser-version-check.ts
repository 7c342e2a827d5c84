import type {
  ProviderDesktopVersionCheckPayload,
  ProviderDesktopVersionCheckRequest,
} from "../bridge/records";

export const desktopVersionCheckPath = "/provider/v1/desktop/version/check";

/** The verdict that asks for no upgrade: what every failure of the check falls back to. */
export function defaultVersionCheckPayload(
  request: ProviderDesktopVersionCheckRequest,
  downloadsPageUrl: string,
): ProviderDesktopVersionCheckPayload {
  return {
    component: "desktop",
    currentVersion: request.desktopVersion,
    minimumVersion: "",
    minProviderVersion: "",
    upgradeRequired: false,
    forceUpgrade: false,
    downloadUrl: downloadsPageUrl,
  };
}

// The platform writes snake_case; camelCase is accepted as well. Null counts as absent.
function memberOf(data: Record<string, unknown>, snakeKey: string, camelKey: string): unknown {
  const snake = data[snakeKey];
  if (snake !== undefined && snake !== null) return snake;
  const camel = data[camelKey];
  return camel === null ? undefined : camel;
}

function textMember(
  data: Record<string, unknown>,
  snakeKey: string,
  camelKey: string,
  fallback: string,
): string {
  const value = memberOf(data, snakeKey, camelKey);
  // eslint-disable-next-line @typescript-eslint/no-base-to-string -- the stand-in reads any member as text; the native reader is the strict one
  return value === undefined ? fallback : String(value);
}

/** Reads the platform's verdict from the `data` member of its reply. */
export function versionCheckPayloadFromData(
  data: unknown,
  request: ProviderDesktopVersionCheckRequest,
  downloadsPageUrl: string,
): ProviderDesktopVersionCheckPayload {
  const record: Record<string, unknown> =
    typeof data === "object" && data !== null ? (data as Record<string, unknown>) : {};
  return {
    component: "desktop",
    currentVersion: textMember(record, "current_version", "currentVersion", request.desktopVersion),
    minimumVersion: textMember(record, "minimum_version", "minimumVersion", ""),
    minProviderVersion: textMember(record, "min_provider_version", "minProviderVersion", ""),
    upgradeRequired: Boolean(memberOf(record, "upgrade_required", "upgradeRequired")),
    forceUpgrade: Boolean(memberOf(record, "force_upgrade", "forceUpgrade")),
    downloadUrl: textMember(record, "download_url", "downloadUrl", downloadsPageUrl),
  };
}

/**
 * Asks the platform directly over HTTP. It fails open: whatever goes wrong (bad base URL,
 * network, status, body) yields the default verdict, so a stand-alone page is never blocked.
 */
export async function checkDesktopVersionOverHttp(
  request: ProviderDesktopVersionCheckRequest,
  fetchFunction: typeof fetch,
  downloadsPageUrl: string,
): Promise<ProviderDesktopVersionCheckPayload> {
  const fallback = defaultVersionCheckPayload(request, downloadsPageUrl);
  try {
    const response = await fetchFunction(
      new URL(desktopVersionCheckPath, request.providerBaseUrl),
      {
        method: "POST",
        headers: { accept: "application/json", "content-type": "application/json" },
        body: JSON.stringify({ desktop_version: request.desktopVersion }),
      },
    );
    if (!response.ok) return fallback;
    const body: unknown = await response.json();
    const data: unknown =
      typeof body === "object" && body !== null ? Reflect.get(body, "data") : undefined;
    return data ? versionCheckPayloadFromData(data, request, downloadsPageUrl) : fallback;
  } catch {
    return fallback;
  }
}
