import { useEffect, useEffectEvent, useMemo, useState } from "react";
import type { DesktopBridge } from "../../../bridge/desktop-bridge";
import { errorText } from "../../../bridge/error-text";
import { normalizeCatalog, type CatalogModel } from "../../../runtimes/catalog";
import { catalogRequestFromRelay, fetchCatalog } from "../../../runtimes/catalog-request";

export interface CatalogSyncOutcome {
  onSynced: (catalog: CatalogModel[]) => void;
  onFailed: (message: string) => void;
}

/**
 * The offered models, fetched when the screen opens and after every edit of the relay URL. An
 * answer to a request that a newer one has replaced, or that outlived the screen, is dropped.
 */
export function useCatalogSync(
  bridge: DesktopBridge,
  relayWsUrl: string,
  outcome: CatalogSyncOutcome,
): CatalogModel[] {
  const [catalog, setCatalog] = useState(() => normalizeCatalog([]));
  // A new request for every edit, even one that leads to the same gateway.
  const request = useMemo(() => catalogRequestFromRelay(relayWsUrl), [relayWsUrl]);
  const synced = useEffectEvent(outcome.onSynced);
  const failed = useEffectEvent(outcome.onFailed);

  useEffect(() => {
    let superseded = false;
    fetchCatalog(bridge, request).then(
      (fetched) => {
        if (superseded) return;
        setCatalog(fetched);
        synced(fetched);
      },
      (error: unknown) => {
        if (superseded) return;
        setCatalog(normalizeCatalog([]));
        failed(errorText(error));
      },
    );
    return () => {
      superseded = true;
    };
  }, [bridge, request]);

  return catalog;
}
