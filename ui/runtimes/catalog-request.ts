import type { DesktopBridge } from "../bridge/desktop-bridge";
import type { ProviderModelCatalogRequest } from "../bridge/records";
import { normalizeCatalog, type CatalogModel } from "./catalog";

const gatewaySchemeOfRelayScheme: Readonly<Record<string, string>> = {
  "ws:": "http:",
  "wss:": "https:",
  "http:": "http:",
  "https:": "https:",
};

function parseAbsoluteUrl(text: string): URL | undefined {
  if (text === "") return undefined;
  try {
    return new URL(text);
  } catch {
    return undefined;
  }
}

/** The gateway lives on the relay's host: same origin, plain HTTP(S) scheme, no path. */
export function gatewayBaseUrlFromRelay(relayWsUrl: string | null | undefined): string | undefined {
  const url = parseAbsoluteUrl((relayWsUrl ?? "").trim());
  if (url === undefined) return undefined;
  const scheme = gatewaySchemeOfRelayScheme[url.protocol];
  if (scheme === undefined) return undefined;
  url.protocol = scheme;
  url.pathname = "";
  url.search = "";
  url.hash = "";
  return url.href.replace(/\/$/, "");
}

/** An empty request lets the native side use its default gateway. */
export function catalogRequestFromRelay(
  relayWsUrl: string | null | undefined,
): ProviderModelCatalogRequest {
  const gatewayBaseUrl = gatewayBaseUrlFromRelay(relayWsUrl);
  return gatewayBaseUrl === undefined ? {} : { gatewayBaseUrl };
}

/** Bridge errors pass through unchanged; the screen decides how to fall back. */
export async function fetchCatalog(
  bridge: Pick<DesktopBridge, "getProviderModelCatalog">,
  request: ProviderModelCatalogRequest,
): Promise<CatalogModel[]> {
  return normalizeCatalog(await bridge.getProviderModelCatalog(request));
}
