import { describe, expect, it } from "vitest";
import { BrowserBridge } from "../bridge/browser-bridge";
import type { ProviderModelCatalogRequest } from "../bridge/records";
import { normalizeCatalog } from "./catalog";
import { catalogRequestFromRelay, fetchCatalog, gatewayBaseUrlFromRelay } from "./catalog-request";

describe("gatewayBaseUrlFromRelay", () => {
  it.each([
    ["ws://relay.example:9000/socket/v1?token=a#frag", "http://relay.example:9000"],
    [" wss://gateway.vediz.example ", "https://gateway.vediz.example"],
    ["wss://gateway.vediz.example:443/ws", "https://gateway.vediz.example"],
    ["ws://user:secret@127.0.0.1:8080/", "http://user:secret@127.0.0.1:8080"],
    ["https://gateway.example/api", "https://gateway.example"],
    ["WSS://Gateway.Example", "https://gateway.example"],
  ])("%j gives %s", (relay, gateway) => {
    expect(gatewayBaseUrlFromRelay(relay)).toBe(gateway);
  });

  it.each(["ftp://relay.example", "not a url", "/relative/path", "", "   ", undefined])(
    "%j gives no gateway and an empty request",
    (relay) => {
      expect(gatewayBaseUrlFromRelay(relay)).toBeUndefined();
      expect(catalogRequestFromRelay(relay)).toEqual({});
    },
  );

  it("puts the gateway into the catalog request", () => {
    expect(catalogRequestFromRelay("wss://relay.example/ws")).toEqual({
      gatewayBaseUrl: "https://relay.example",
    });
  });
});

describe("fetchCatalog", () => {
  it("normalises what the bridge answers", async () => {
    const answer = await new BrowserBridge().getProviderModelCatalog();
    expect(await fetchCatalog(new BrowserBridge(), {})).toEqual(normalizeCatalog(answer));
  });

  it("sends the request and passes a rejection on unchanged", async () => {
    const sent: (ProviderModelCatalogRequest | undefined)[] = [];
    const failing = {
      getProviderModelCatalog: (request?: ProviderModelCatalogRequest) => {
        sent.push(request);
        return Promise.reject("model catalog is empty");
      },
    };
    await expect(fetchCatalog(failing, { gatewayBaseUrl: "https://g.example" })).rejects.toBe(
      "model catalog is empty",
    );
    expect(sent).toEqual([{ gatewayBaseUrl: "https://g.example" }]);
  });
});
