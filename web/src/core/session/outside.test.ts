// Outside URLs: which media types each kind accepts, the assistant's fetch
// refusals, the relay address and the WebSocket addresses.
import { describe, expect, test } from "vitest";
import { acceptsContentType, checkOruWebFetchUrl, fetchOutside, outsideKind, relayUrl } from "./outside";
import { collabSocketUrl, roomSocketUrl } from "./sockets";

describe("outside content", () => {
  test.each([
    ["https://x.test/paper.PDF", "pdf"], ["https://arxiv.test/pdf/2101.1", "pdf"], ["https://x.test/feed.json", "json"],
    ["https://x.test/api/items", "json"], ["https://api.x.test/items", "json"], ["https://x.test/q?format=JSON", "json"],
    ["https://x.test/q?alt=json", "json"], ["https://x.test/q?alt=rss", "feed"], ["https://x.test/blog/rss", "feed"],
  ])("%s is a %s", (url, kind) => { expect(outsideKind(url)).toBe(kind); });

  test("each kind accepts its media types only; images any image type", () => {
    expect(acceptsContentType("pdf", "application/octet-stream")).toBe(true);
    expect(acceptsContentType("feed", "text/html; charset=utf-8")).toBe(true);
    expect(acceptsContentType("feed", "application/json")).toBe(false);
    expect(acceptsContentType("json", "text/html")).toBe(false);
    expect(acceptsContentType("image", "image/webp")).toBe(true);
    expect(acceptsContentType("image", "text/html")).toBe(false);
  });

  test("a page fetches through the relay, the desktop directly; a wrong media type is refused", async () => {
    const seen: string[] = [];
    const answer = (type: string) => async (u: RequestInfo | URL) => { seen.push(String(u)); return new Response("x", { headers: { "content-type": type } }); };
    await fetchOutside("https://x.test/a.pdf?b=1", { desktop: false, platformFetch: answer("x"), pageFetch: answer("application/pdf") });
    expect(seen.pop()).toBe(relayUrl("https://x.test/a.pdf?b=1", "https://api.ferngrove.app"));
    await fetchOutside("https://x.test/a.pdf", { desktop: true, platformFetch: answer("application/pdf"), pageFetch: answer("x") });
    expect(seen.pop()).toBe("https://x.test/a.pdf");
    await expect(fetchOutside("https://x.test/feed", { desktop: true, platformFetch: answer("image/png"), pageFetch: answer("x") })).rejects.toThrow(/Unexpected content type image\/png/);
  });

  test.each([
    ["https://x.test/" + "a".repeat(2040), "oruWebFetch: URL exceeds 2048 characters"],
    ["/relative", "oruWebFetch: URL must be absolute"],
    ["http://x.test/", "oruWebFetch: only HTTPS URLs are allowed"],
    ["https://me:pw@x.test/", "oruWebFetch: URL credentials are not allowed"],
  ])("the assistant's fetch refuses %s", (url, message) => { expect(() => checkOruWebFetchUrl(url)).toThrow(message); });

  test("the assistant's fetch drops the fragment", () => {
    expect(checkOruWebFetchUrl("https://x.test/a?b=1#secret")).toBe("https://x.test/a?b=1");
  });
});

test("WebSocket addresses", () => {
  expect(collabSocketUrl({ doc: "d 1", since: 42, token: "t", deviceId: "dev" }, "https://api.x.test"))
    .toBe("wss://api.x.test/api/v1/collab/ws?doc=d+1&since=42&acks=1&auth=t&device_id=dev");
  expect(collabSocketUrl({}, "http://127.0.0.1:9")).toBe("ws://127.0.0.1:9/api/v1/collab/ws?doc=&since=0&acks=1");
  expect(roomSocketUrl("a/b", "tk", "https://api.x.test")).toBe("wss://api.x.test/api/v1/rooms/a%2Fb/ws?ticket=tk");
});
