// Discover end to end in Debian's Chromium, signed in to the service double
// (strict mode), under the application's own content security policy: on
// Today, a podcast from the double's directory followed (its feed read over
// HTTP through the service's fetch relay), a new episode after a refresh
// shown in the subscription and in Today's feed, the digest's stories with
// their entities decoded, a story saved as a note with its exact Markdown
// and bookmarked to today's page, the tab and the saves kept over a reload,
// a followed show read as followed in the directory, a show followed from
// Today's feed section ("Add subscription") bringing its episodes there,
// the Discover preferences in Settings kept, an out-of-order schedule
// refused; Listen's podcasts; a sound the service has not taken yet read
// as waiting for, then delayed in, cloud sync.
// Usage: node discover.mjs <dist> <web-dir> <repo>
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist } from "./chromium.mjs";
import { expectedBookmark, expectedNote } from "./support/discover-markdown.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { finalChecks, setUpVault, signInWithCode, unlockIfAsked, visit } = await import(new URL("./admit.mjs", import.meta.url));

const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const api = await startDouble(["--strict", "--control", "--origin", origin]);
const result = checks();
const check = result.check;
const errors = [];
const chromium = await launchChromium(webDir);
const svc = "window.__fgEngines.workspace.services";
const sub = (title) => `.discover-sub:has(h4:text-is("${title}"))`;

try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) errors.push(`policy: ${m.text()}`); });
  await page.goto(origin + "/");
  await signInWithCode(page, api, "discover@example.test");
  await setUpVault(page);
  await visit(page, `${origin}/home`);
  await page.waitForSelector(".today-screen .discover[data-view=Discover]", { timeout: 60_000 });

  // Subscriptions: the double's top podcasts, one followed.
  await page.click("#discover-tab-subscriptions");
  await page.click("#discover-tabpanel button:has-text('Add subscription')");
  await page.waitForSelector('.discover-result:has(h4:text-is("Night Owls"))');
  const topTitles = await page.$$eval(".discover-result h4", (hs) => hs.map((h) => h.textContent));
  check("Top lists the directory's podcasts", JSON.stringify(topTitles) === JSON.stringify(["Night Owls", "Kitchen Table"]), JSON.stringify(topTitles));
  await page.click('.discover-result:has(h4:text-is("Night Owls")) button:has-text("Preview")');
  await page.waitForSelector('.discover-result:has(h4:text-is("Night Owls")) .discover-preview li');
  check("the preview shows the feed's newest episode",
    (await page.textContent('.discover-result:has(h4:text-is("Night Owls")) .discover-preview li')) === "Night Owls #3");
  await page.click('.discover-result:has(h4:text-is("Night Owls")) button:has-text("Follow")');
  await page.waitForSelector(`${sub("Night Owls")} .discover-item`, { timeout: 60_000 });
  await page.waitForSelector('.discover-status:text-is("Following Night Owls")');
  // Followed, the show reads so in the directory and is not offered again.
  await page.waitForSelector('.discover-result[data-followed]:has(h4:text-is("Night Owls")) .discover-followed:text-is("Following")');
  check("a followed show is not offered to follow again, the other one is",
    !(await page.$('.discover-result:has(h4:text-is("Night Owls")) button:has-text("Follow")')) &&
    !!(await page.$('.discover-result:not([data-followed]):has(h4:text-is("Kitchen Table")) button:has-text("Follow")')));
  // Following its feed again, the address with a fragment, gives the same one subscription.
  const feedUrl = await page.getAttribute('.discover-result:has(h4:text-is("Night Owls"))', "data-feed-url");
  await page.evaluate(`${svc}.discovery.subscriptions.follow({ kind: "podcast", feedUrl: ${JSON.stringify(feedUrl + "#again")} })`);
  const subs = await page.evaluate(`${svc}.discovery.subscriptions.list().then((l) => l.map((s) => [s.title, s.kind, s.surfaces]))`);
  check("one podcast subscription, shown on Today and in Listen", JSON.stringify(subs) === JSON.stringify([["Night Owls", "podcast", ["today", "listen"]]]), JSON.stringify(subs));
  // The list is drawn again once the second follow is reported.
  await page.waitForFunction(() => document.querySelectorAll(".discover-sub[data-kind=podcast] .discover-item").length === 3);
  const ages = await page.$$eval(`${sub("Night Owls")} .discover-item .discover-muted`, (s) => s.map((x) => x.textContent));
  check("items show their ages", JSON.stringify(ages) === JSON.stringify(["1d ago", "2d ago", "3d ago"]), JSON.stringify(ages));
  const relayed = (await api.control("GET", "requests?path=/api/v1/fetch")).requests.filter((r) => r.status === 200).length;
  check("the feed was read through the service's fetch relay", relayed >= 2, String(relayed));

  // A new episode appears after a refresh, in the subscription and on Today.
  await api.control("POST", "discover/items", { feed: "night-owls", guid: "night-owls-new", title: "Owls & comets" });
  await page.click(`${sub("Night Owls")} button:has-text("Refresh")`);
  await page.waitForSelector('.discover-status:text-is("1 new from Night Owls")');
  await page.waitForSelector(`${sub("Night Owls")} .discover-item-title:text-is("Owls & comets")`);
  check("the new episode is the subscription's newest, just now",
    (await page.textContent(`${sub("Night Owls")} .discover-item .discover-muted`)) === "just now");
  await page.waitForSelector('.today-feed-item:has-text("Owls & comets")', { timeout: 30_000 });
  check("the new episode shows in Today's feed", true);
  await page.fill(`${sub("Night Owls")} input[type=search]`, "comets");
  await page.waitForFunction(() => document.querySelectorAll(".discover-sub[data-kind=podcast] .discover-item").length === 1);
  check("the filter is for episodes", (await page.getAttribute(`${sub("Night Owls")} input[type=search]`, "placeholder")) === "Filter episodes…");

  // The digest: stories of the current slot, saved as a note.
  await page.click("#discover-tab-digest");
  await page.waitForSelector(".discover-digest[data-state=ready] .discover-story", { timeout: 60_000 });
  const date = await page.getAttribute(".discover-digest", "data-date");
  const slot = await page.getAttribute(".discover-digest", "data-slot");
  const digest = await page.evaluate(`${svc}.discovery.digests.get(${JSON.stringify(date)}, ${JSON.stringify(slot)})`);
  check("the digest holds the service's five stories", digest?.stories?.length === 5, JSON.stringify(digest));
  const shown = await page.$$eval(".discover-story h4", (hs) => hs.map((h) => h.textContent));
  check("story titles are shown with their references decoded", shown.length === 5 && !shown.some((t) => /&[a-z#0-9]+;/i.test(t)), JSON.stringify(shown));
  check("the slot reads Now", (await page.textContent(".discover-slot[aria-pressed=true] span")) === "Now");

  const [first, second] = digest.stories;
  const savedOn = new Date();
  await page.click(`.discover-story[data-story-url="${first.url}"] button:has-text("Save as note")`);
  await page.waitForSelector('.discover-status:text-is("Saved as new note")');
  await page.waitForSelector(`.discover-story[data-story-url="${first.url}"] button:has-text("Open note")`);
  const noteId = (await page.evaluate(`${svc}.discovery.digests.get(${JSON.stringify(date)}, ${JSON.stringify(slot)})`)).saved[first.url].fileId;
  const note = await page.evaluate(`${svc}.files.open(${JSON.stringify(noteId)}).then((f) => [f.file.title, f.file.content, f.file.format])`);
  check("the note is titled with the story's title", note[0] === first.title, note[0]);
  check("the note holds the story's exact Markdown", note[1] === expectedNote(first, savedOn), JSON.stringify([note[1], expectedNote(first, savedOn)]));

  // Bookmarked to today: onto the day's page when there is one, else a note.
  await page.click(`.discover-story[data-story-url="${second.url}"] button:has-text("Bookmark to today")`);
  const message = await page.waitForSelector(".discover-status").then((s) => s.textContent());
  await page.waitForFunction(() => /Bookmarked to daily note|No journal today yet/.test(document.querySelector(".discover-status")?.textContent ?? ""));
  const saved2 = (await page.evaluate(`${svc}.discovery.digests.get(${JSON.stringify(date)}, ${JSON.stringify(slot)})`)).saved[second.url];
  const page2 = await page.evaluate(`${svc}.files.open(${JSON.stringify(saved2.fileId)}).then((f) => f.file.content)`);
  if (saved2.kind === "bookmark") {
    check("the bookmark ends today's page", page2.endsWith(`${expectedBookmark(second)}\n`), JSON.stringify(page2));
  } else {
    check("without a page today the story is a note", page2 === expectedNote(second, savedOn) && /No journal today yet/.test(await page.textContent(".discover-status")), `${message}: ${page2}`);
  }

  // Over a reload: the tab, the saves and the subscription are kept.
  await visit(page, `${origin}/home`);
  await page.waitForSelector(".discover-digest[data-state=ready] .discover-story", { timeout: 60_000 });
  check("the Digest tab is kept", (await page.getAttribute("#discover-tab-digest", "aria-selected")) === "true");
  check("the saved story still opens its note", !!(await page.$(`.discover-story[data-story-url="${first.url}"] button:has-text("Open note")`)));
  await page.click(`.discover-story[data-story-url="${first.url}"] button:has-text("Open note")`);
  await page.waitForFunction((id) => location.pathname === `/notes/${encodeURIComponent(id)}`, noteId);
  await visit(page, `${origin}/home`);
  await page.click("#discover-tab-subscriptions");
  await page.waitForSelector(`${sub("Night Owls")} .discover-item-title:text-is("Owls & comets")`);
  check("the subscription and its new episode are kept", true);
  await page.click(`${sub("Night Owls")} button:has-text("Unsubscribe")`);
  await page.waitForSelector(".discover-subscriptions .discover-muted:has-text('No subscriptions yet')");
  check("unsubscribing empties the list", true);
  await page.waitForSelector('.today-feed:not(:has(.today-feed-item:has-text("Owls & comets")))');
  check("an unsubscribed show leaves Today's feed", true);

  // Today's feed section adds a subscription of its own.
  const feedAdd = ".today-feed .discover-add";
  await page.click(".today-feed button:has-text('Add subscription')");
  await page.waitForSelector(`${feedAdd} .discover-result:has(h4:text-is("Night Owls")) button:has-text("Follow")`, { timeout: 60_000 });
  check("the unfollowed show is offered again", true);
  await page.click(`${feedAdd} .discover-result:has(h4:text-is("Kitchen Table")) button:has-text("Follow")`);
  await page.waitForSelector('.today-feed .discover-status:text-is("Following Kitchen Table")', { timeout: 60_000 });
  await page.waitForSelector('.today-feed-item:has-text("Kitchen Table #3")', { timeout: 30_000 });
  check("a show followed from Today's feed section brings its episodes there", true);
  await page.waitForSelector(`${feedAdd} .discover-result[data-followed]:has(h4:text-is("Kitchen Table"))`);
  await page.waitForSelector(`${sub("Kitchen Table")} .discover-item`);
  check("and is one of Discover's subscriptions", true);
  await visit(page, `${origin}/home`);
  await page.waitForSelector('.today-feed-item:has-text("Kitchen Table #3")', { timeout: 60_000 });
  await page.click(".today-feed button:has-text('Add subscription')");
  await page.waitForSelector(`${feedAdd} .discover-result[data-followed]:has(h4:text-is("Kitchen Table")) .discover-followed`, { timeout: 60_000 });
  check("over a reload the feed keeps it, and the directory reads it as followed", true);
  // The preferences in Settings: a location and a later morning, kept.
  await visit(page, `${origin}/settings#discover`);
  await page.waitForSelector("#discover select[name=discover-morning]");
  check("no location reads as not set", (await page.getAttribute("#discover input[name=discover-location]", "placeholder")) === "No location set");
  await page.fill("#discover input[name=discover-location]", "Lisbon");
  await page.selectOption("#discover select[name=discover-morning]", "7");
  await page.click("#discover button:has-text('Save')");
  await page.waitForSelector('#discover [role=status]:text-is("Discover preferences saved")');
  await page.selectOption("#discover select[name=discover-afternoon]", "5");
  await page.click("#discover button:has-text('Save')");
  await page.waitForSelector('#discover [role=status]:has-text("before the afternoon")');
  await page.reload();
  await unlockIfAsked(page);
  await page.waitForSelector("#discover select[name=discover-morning]");
  const kept = [await page.inputValue("#discover input[name=discover-location]"), await page.inputValue("#discover select[name=discover-morning]"),
    await page.inputValue("#discover select[name=discover-afternoon]")];
  check("the location and the morning's start are kept, the refused afternoon is not", JSON.stringify(kept) === JSON.stringify(["Lisbon", "7", "12"]), JSON.stringify(kept));

  // Listen's podcasts: the directory's top shows, a category, a search by
  // host; a show unfollowed and followed again from there, kept over a
  // reload; its older episodes loaded.
  const dir = ".listen-directory";
  const shows = () => page.$$eval(`${dir} [data-show-result]`, (li) => li.map((l) => l.getAttribute("data-show-result")));
  await visit(page, `${origin}/listen`);
  await page.click("#listen-tab-podcasts");
  await page.waitForSelector(`${dir} h2:text-is("Top podcasts")`);
  await page.waitForSelector(`${dir} [data-show-result="Kitchen Table"]`);
  check("Top podcasts lists the directory's shows", JSON.stringify(await shows()) === JSON.stringify(["Night Owls", "Kitchen Table"]), JSON.stringify(await shows()));
  await page.click(`${dir} [role=group] button:text-is("Food")`);
  await page.waitForSelector(`${dir} h2:text-is("Top in Food")`);
  await page.waitForFunction(() => document.querySelectorAll('.listen-directory [data-show-result]').length === 1);
  check("a category has its own top shows", JSON.stringify(await shows()) === JSON.stringify(["Kitchen Table"]), JSON.stringify(await shows()));
  check("the search names what it finds by", (await page.getAttribute(`${dir} input[type=search]`, "placeholder")) === "Search by show or host");
  await page.fill(`${dir} input[type=search]`, "ada marsh");
  await page.press(`${dir} input[type=search]`, "Enter");
  await page.waitForSelector(`${dir} h2:has-text("ada marsh")`);
  await page.waitForSelector(`${dir} [data-show-result="Night Owls"][data-followed=false]`);
  check("a search by host finds the show", JSON.stringify(await shows()) === JSON.stringify(["Night Owls"]), JSON.stringify(await shows()));
  const owls = `${dir} [data-show-result="Night Owls"]`;
  await page.click(`${owls} button:text-is("Follow")`);
  await page.waitForSelector(`${owls}[data-followed=true]`, { timeout: 60_000 });
  check("followed, the show is one of the followed shows", !!(await page.$('.listen-side ul button:has-text("Night Owls")')));
  await page.click(`${owls} button:text-is("Unfollow")`);
  await page.waitForSelector('.listen-podcasts [role=status]:text-is("Episodes you saved stay in your library.")');
  await page.waitForSelector(`${owls}[data-followed=false]`);
  check("unfollowed, it leaves them", !(await page.$('.listen-side ul button:has-text("Night Owls")')));
  await page.click(`${owls} button:text-is("Follow")`);
  await page.waitForSelector('.listen-side ul button:has-text("Night Owls")', { timeout: 60_000 });
  await page.reload();
  await unlockIfAsked(page);
  await page.click("#listen-tab-podcasts");
  await page.click('.listen-side ul button:has-text("Night Owls")', { timeout: 60_000 });
  await page.waitForSelector('.listen-playlist[data-show="Night Owls"] [aria-label=Episodes] li');
  const episodes = await page.$$eval('.listen-playlist[data-show="Night Owls"] [aria-label=Episodes] li', (l) => l.length);
  await page.click('.listen-playlist[data-show="Night Owls"] button[data-older]');
  await page.waitForSelector('.listen-playlist[data-show="Night Owls"] button[data-older]:not([disabled])');
  const after = await page.$$eval('.listen-playlist[data-show="Night Owls"] [aria-label=Episodes] li', (l) => l.length);
  check("followed again, kept over a reload, with every episode of its feed", episodes === 4 && after === 4 && !(await page.$(".listen-podcasts [role=alert]")), `${episodes} then ${after}`);

  // A sound kept here that the service has not taken: its page says so,
  // then that sync is delayed, and nothing once it has gone.
  // The sound's bytes are refused; records still come and go.
  for (const path of ["/api/v2/sync/payload/prepare/batch", "/api/v2/sync/payload/reserve", "/api/v2/sync/payload/upload"]) {
    await api.control("POST", "faults", { method: "POST", path, times: 100_000, status: 503, code: "unavailable" });
  }
  await api.control("POST", "faults", { method: "PUT", path: "/objects/*", times: 100_000, status: 503, code: "unavailable" });
  const trackId = await page.evaluate(async () => {
    const rate = 8000, samples = rate, view = new DataView(new ArrayBuffer(44 + samples * 2));
    const put = (at, text) => [...text].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
    put(0, "RIFF"); view.setUint32(4, 36 + samples * 2, true); put(8, "WAVEfmt "); view.setUint32(16, 16, true);
    view.setUint16(20, 1, true); view.setUint16(22, 1, true); view.setUint32(24, rate, true); view.setUint32(28, rate * 2, true);
    view.setUint16(32, 2, true); view.setUint16(34, 16, true); put(36, "data"); view.setUint32(40, samples * 2, true);
    for (let i = 0; i < samples; i++) view.setInt16(44 + i * 2, Math.round(8000 * Math.sin(i / 4)), true);
    const r = await window.__fgEngines.workspace.services.listen.importFiles([{ name: "Unsent tone.wav", type: "audio/wav", bytes: async () => new Uint8Array(view.buffer) }]);
    return r.created[0]?.id ?? JSON.stringify(r);
  });
  await visit(page, `${origin}/audio/${encodeURIComponent(trackId)}`);
  await page.waitForSelector(".listen-upload[data-upload=waiting]", { timeout: 60_000 }).catch(async (e) => {
    const seen = await page.evaluate(async (id) => { const w = window.__fgEngines.workspace; const m = (await w.services.listen.audioFile(id))?.audio.mediaId;
      return { m, has: typeof w.sync.unsent, unsent: await w.sync.unsent?.("media", m).catch((e) => String(e)), html: location.href + " " + document.body.innerText.slice(0, 600) }; }, trackId);
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
  });
  check("a sound not yet sent reads as waiting for cloud sync", (await page.textContent(".listen-upload")) === "Saved locally · Waiting for cloud sync");
  await page.waitForSelector(".listen-upload[data-upload=delayed]", { timeout: 100_000 });
  check("after a minute unsent it reads as delayed", (await page.textContent(".listen-upload")) === "Saved locally · Cloud sync is delayed");
  await api.control("DELETE", "faults");
  await page.evaluate(() => window.__fgEngines.workspace.sync.requestSync({ retryBlocked: true }).catch(() => null));
  await page.waitForSelector(".listen-audio[data-state=open]:not(:has(.listen-upload))", { timeout: 90_000 });
  check("once the service has it the line goes", true);

  await finalChecks(check, api, errors);
} catch (e) {
  check("discover suite ran", false, e.stack);
} finally {
  await chromium.close();
  server.close();
  await api.stop();
}
process.exit(result.failures ? 1 : 0);
