import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { describe, expect, it } from "vitest";
import { useBuiltPage } from "./app-page";

const validKey = "vdz-0123456789abcdef";
const keyWarning = "供应 Vediz API 密钥应该是 vdz 开头的，请仔细核对粘贴的 API Key。";

const open = useBuiltPage();

/** A platform on loopback whose version check always demands an upgrade. */
async function startUpgradingPlatform(): Promise<{ url: string; server: Server }> {
  const server = createServer((request, response) => {
    response.setHeader("access-control-allow-origin", "*");
    response.setHeader("access-control-allow-headers", "content-type, accept");
    if (request.method === "OPTIONS") {
      response.writeHead(204).end();
      return;
    }
    response.writeHead(200, { "content-type": "application/json" });
    response.end(
      JSON.stringify({
        data: {
          component: "desktop",
          current_version: "0.6.2",
          minimum_version: "0.7.0",
          min_provider_version: "0.7.0",
          upgrade_required: true,
          force_upgrade: true,
          download_url: "https://docs.vediz.example/desktop/downloads",
        },
      }),
    );
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}`, server };
}

describe("supply flows on the browser stand-in", () => {
  it("starts into waiting for orders, stops back to start, and restarts", async () => {
    const page = await open();
    await page.locator("#provider-api-key").fill(validKey);
    await page.getByRole("button", { name: "启动" }).click();
    await page.getByRole("button", { name: "Token等单中" }).waitFor();

    await page.getByRole("button", { name: "停止" }).click();
    await page.getByRole("button", { name: "启动" }).waitFor();

    await page.getByRole("button", { name: "启动" }).click();
    await page.getByRole("button", { name: "Token等单中" }).waitFor();
    await page.getByRole("button", { name: "重启并应用" }).click();
    await page.getByRole("button", { name: "Token等单中" }).waitFor();
    expect(await page.locator(".log-stream").innerText()).toContain("agent.start.ready");
  });

  it("keeps the keyboard focus on the toolbar: start hands it to stop, stop back to start", async () => {
    const page = await open();
    await page.locator("#provider-api-key").fill(validKey);
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? "");
    await page.getByRole("button", { name: "启动" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Token等单中" }).waitFor();
    await expect.poll(focused).toBe("停止");

    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "启动" }).waitFor();
    await expect.poll(focused).toBe("启动");
  });

  it("holds a start back with the key warning and its banner until the key is right", async () => {
    const page = await open();
    await page.locator("#provider-api-key").fill("abc-wrong-prefix");
    // Leaving the field already warns, without the banner.
    await page.locator("#provider-api-key").blur();
    await page.getByRole("alertdialog").waitFor();
    expect(await page.locator(".error-banner").count()).toBe(0);
    await page.getByRole("button", { name: "我知道了" }).click();

    await page.getByRole("button", { name: "启动" }).click();
    await page.getByRole("alertdialog").waitFor();
    expect(await page.locator(".error-banner").innerText()).toBe(keyWarning);
    await page.getByRole("button", { name: "我知道了" }).click();
    expect(await page.getByRole("button", { name: "启动" }).count()).toBe(1);

    await page.locator("#provider-api-key").fill(validKey);
    await expect.poll(() => page.locator(".error-banner").count()).toBe(0);
  });

  it("blocks the start with the upgrade dialog when the platform demands a newer version", async () => {
    const platform = await startUpgradingPlatform();
    try {
      const page = await open({
        storage: {
          "brindle.provider.profile.v1": JSON.stringify({
            apiKey: "",
            providerBaseUrl: platform.url,
          }),
        },
      });
      // The browser only reaches the page's own origin, and this platform.
      await page.route(`${platform.url}/**`, (route) => route.continue());
      await page.reload();
      // The check at start-up already finds this version too old.
      const dialog = page.getByRole("alertdialog");
      await dialog.waitFor();
      expect(await dialog.innerText()).toContain("请升级桌面端后再连接");
      expect(await dialog.innerText()).toContain("0.7.0");
      expect(await page.getByRole("button", { name: "Token等单中" }).count()).toBe(0);
    } finally {
      platform.server.close();
    }
  });
});
