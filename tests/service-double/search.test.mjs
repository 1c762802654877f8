// The scripted web search read by a provider's own client library (the
// front end's test dependency), so the double answers in the provider's
// format and not a dialect of our own reading: Tavily's results and its
// refused key as the official client reports them, Brave Search's answer in
// the fields its API documents, and the requests each carried.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { startDouble } from "./spawn.mjs";

const web = createRequire(new URL("../../web/package.json", import.meta.url));
const { tavily } = await import(pathToFileURL(web.resolve("@tavily/core")).href);

let d;
before(async () => { d = await startDouble(["--control"]); });
after(() => d.stop());
const answer = (...answers) => d.control("POST", "search/answers", { answers });
const HITS = [{ title: "Fern care", url: "https://ferns.example/care", snippet: "Water weekly." }, { title: "Moss", url: "https://moss.example/" }];

describe("the scripted web search", () => {
  test("Tavily's client reads the results and sends the query, the count and its key", async () => {
    await d.control("POST", "search/reset");
    await answer({ key: "tvly-1", results: HITS });
    const client = tavily({ apiKey: "tvly-1", apiBaseURL: `${d.url}/tavily` });
    const got = await client.search("fern care", { maxResults: 2 });
    assert.deepEqual(got.results.map((r) => [r.title, r.url, r.content]), [["Fern care", "https://ferns.example/care", "Water weekly."], ["Moss", "https://moss.example/", ""]]);
    assert.equal(got.query, "fern care");
    const [asked] = (await d.control("GET", "search/requests")).requests;
    assert.deepEqual([asked.provider, asked.key, asked.query, asked.body.max_results], ["tavily", "tvly-1", "fern care", 2]);
  });

  test("Tavily's client reports a refused key as an error", async () => {
    await answer({ key: "tvly-other", results: HITS });
    const client = tavily({ apiKey: "tvly-1", apiBaseURL: `${d.url}/tavily` });
    await assert.rejects(client.search("ferns"), /Invalid API key|401|Unauthorized/i);
  });

  test("Brave Search answers in its documented fields, and nothing under web when nothing matched", async () => {
    await d.control("POST", "search/reset");
    await answer({ key: "bk-1", results: HITS }, { results: [] }, { status: 429 });
    const ask = (key) => fetch(`${d.url}/brave/res/v1/web/search?q=fern%20care&count=2`, { headers: { Accept: "application/json", "X-Subscription-Token": key } });
    const found = await (await ask("bk-1")).json();
    assert.deepEqual([found.type, found.query.original, found.web.type], ["search", "fern care", "search"]);
    assert.deepEqual(found.web.results.map((r) => [r.title, r.url, r.description]), [["Fern care", "https://ferns.example/care", "Water weekly."], ["Moss", "https://moss.example/", ""]]);
    assert.equal((await (await ask("bk-1")).json()).web, undefined);
    const busy = await ask("bk-1");
    assert.deepEqual([busy.status, (await busy.json()).error.status], [429, 429]);
    assert.deepEqual((await d.control("GET", "search/requests")).requests.map((r) => r.key), ["bk-1", "bk-1", "bk-1"]);
  });

  test("a redirect names its address, and a request with nothing queued fails", async () => {
    await answer({ location: "https://api.search.brave.com/elsewhere" });
    const moved = await fetch(`${d.url}/brave/res/v1/web/search?q=x`, { redirect: "manual" });
    assert.deepEqual([moved.status, moved.headers.get("location")], [302, "https://api.search.brave.com/elsewhere"]);
    assert.equal((await fetch(`${d.url}/brave/res/v1/web/search?q=x`)).status, 500);
  });
});
