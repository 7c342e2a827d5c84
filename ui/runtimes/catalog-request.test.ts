import { describe, expect, it } from "vitest";
import type { CatalogEntry, ProviderModelCatalogRequest } from "../bridge/records";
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
    // A padded code repeated with a blank one: the raw answer is not what the screens get.
    const entry: CatalogEntry = {
      modelCode: " custom:7b ",
      huggingfaceModelIds: ["org/custom-7b"],
      runtimeModelMappings: { VLLM: "org/custom-7b" },
      runtimeModelOptions: {},
    };
    const answer = [entry, { ...entry, modelCode: "custom:7b" }, { ...entry, modelCode: " " }];
    const bridge = { getProviderModelCatalog: () => Promise.resolve(answer) };
    const catalog = await fetchCatalog(bridge, {});
    expect(catalog).toEqual(normalizeCatalog(answer));
    expect(catalog.map((model) => model.modelCode)).toEqual(["custom:7b"]);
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
