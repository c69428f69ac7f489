// Reading a book named by URL text: only blob: URLs and the page's own origin, OK answers, bodies under the cap.
// The origin cases run against a real HTTP server on 127.0.0.1 that counts the requests it gets.
import { createServer, type Server } from "node:http";
import { URL as NodeURL } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fetchUrlInput, readableInputUrl } from "./url-input";

const BODY = new Uint8Array(1000).map((_, i) => i & 0xff);
let server: Server;
let port = 0;
const requests: string[] = [];

beforeAll(async () => {
  server = createServer((request, response) => {
    requests.push(request.url ?? "");
    if (request.url === "/books/a.epub") return void response.end(BODY);
    if (request.url === "/books/chunked.epub") {
      // No length header: the cap must hold on the bytes as they arrive.
      response.write(BODY);
      return void response.end(BODY);
    }
    if (request.url === "/books/trickle.epub") {
      // A byte every 40 ms for ever: no cap is reached, only a time bound ends it.
      const timer = setInterval(() => response.write(BODY.subarray(0, 1)), 40);
      response.on("close", () => clearInterval(timer));
      return void response.write(BODY.subarray(0, 1));
    }
    if (request.url === "/books/silent.epub") {
      // Headers never come.
      return void request.on("close", () => response.destroy());
    }
    if (request.url === "/books/moved.epub") {
      response.writeHead(302, { location: `http://localhost:${port}/books/a.epub` });
      return void response.end();
    }
    response.writeHead(404);
    response.end("missing");
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  port = (server.address() as { port: number }).port;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

const page = () => `http://127.0.0.1:${port}/reader/index.html`;
const read = (text: string, maxBytes = 4096) => fetchUrlInput(text, { base: page(), maxBytes, format: "epub" });

describe("URL inputs", () => {
  it.each([
    ["an absolute URL of the page's origin", () => `http://127.0.0.1:${port}/books/a.epub`],
    ["a URL relative to the page", () => "../books/a.epub"],
    ["a blob: URL", () => NodeURL.createObjectURL(new Blob([BODY]))],
  ])("reads %s", async (_name, url) => {
    expect(await read(url())).toEqual(BODY);
  });

  it.each([
    ["another host on the same port", () => `http://localhost:${port}/books/a.epub`, page],
    ["another port", () => `http://127.0.0.1:${port + 1}/books/a.epub`, page],
    ["another scheme", () => `https://127.0.0.1:${port}/books/a.epub`, page],
    ["a data: URL", () => "data:application/epub+zip;base64,UEsDBA==", page],
    ["a page without a host", () => "file:///etc/passwd", () => "file:///home/reader/index.html"],
    ["a relative URL with no page address", () => "books/a.epub", () => undefined],
  ])("refuses %s without a request", async (_name, url, base) => {
    const before = requests.length;
    await expect(fetchUrlInput(url(), { base: base(), maxBytes: 4096, format: "epub" })).rejects.toMatchObject({
      code: "UNSUPPORTED_INPUT",
      message: "EPUB parser reads only blob: and same-origin URLs",
    });
    expect(requests.length).toBe(before);
  });

  it.each([
    ["a 404", "/books/none.epub", 4096, "Failed to fetch the EPUB file: HTTP 404"],
    ["a body over the cap", "/books/a.epub", 999, "The EPUB file is larger than 999 bytes"],
    ["a body without a length that grows over the cap", "/books/chunked.epub", 1500, "larger than 1500 bytes"],
    ["a redirect, even to a page of the same machine", "/books/moved.epub", 4096, "Failed to fetch the EPUB file"],
  ])("fails on %s", async (_name, path, maxBytes, message) => {
    await expect(read(`http://127.0.0.1:${port}${path}`, maxBytes)).rejects.toMatchObject({
      code: "CORRUPTED_FILE",
      message: expect.stringContaining(message),
    });
  });

  it.each([
    ["a body that trickles", "/books/trickle.epub"],
    ["an answer that never starts", "/books/silent.epub"],
  ])("gives up on %s once its time bound passes", async (_name, path) => {
    const started = Date.now();
    await expect(
      fetchUrlInput(`http://127.0.0.1:${port}${path}`, {
        base: page(),
        maxBytes: 4096,
        format: "epub",
        timeoutMs: 300,
      }),
    ).rejects.toMatchObject({
      code: "CORRUPTED_FILE",
      message: expect.stringContaining("no complete answer within 300 ms"),
    });
    expect(Date.now() - started).toBeLessThan(10_000);
  });

  it("takes a body of exactly the cap", async () => {
    expect((await read("/books/a.epub", 1000)).byteLength).toBe(1000);
    expect(readableInputUrl("  /books/a.epub ", page())?.href).toBe(`http://127.0.0.1:${port}/books/a.epub`);
  });
});
