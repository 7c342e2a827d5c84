import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";

const mediaTypes: Readonly<Record<string, string>> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".json": "application/json",
};

export interface StaticSite {
  /** The site's origin with a trailing slash, on loopback. */
  url: string;
  close(): Promise<void>;
}

async function readAsset(root: string, path: string): Promise<Buffer | undefined> {
  const file = normalize(join(root, path));
  if (file !== root && !file.startsWith(root + sep)) return undefined;
  try {
    return await readFile(file);
  } catch {
    return undefined;
  }
}

/**
 * Serves the production build the way the window host serves its embedded table: a path that
 * names no file gets the page document, so the single-page application handles it.
 */
export async function serveDirectory(root: string): Promise<StaticSite> {
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://loopback").pathname);
    void (async () => {
      const asset = path.endsWith("/") ? undefined : await readAsset(root, path);
      const body = asset ?? (await readAsset(root, "index.html"));
      if (body === undefined) {
        response.writeHead(404).end();
        return;
      }
      const type = mediaTypes[asset === undefined ? ".html" : extname(path)];
      response.writeHead(200, { "content-type": type ?? "application/octet-stream" });
      response.end(body);
    })();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () =>
      new Promise((resolve, reject) => {
        server.closeAllConnections();
        server.close((error) => (error ? reject(error) : resolve()));
      }),
  };
}
