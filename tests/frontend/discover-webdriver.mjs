// Discover in the real window (the automation copy through WebKitWebDriver,
// Xvfb), signed in to the service double: a show followed from the
// double's directory on Today, its feed read through the shell's own HTTP
// plug-in; a new episode after a refresh shown in the subscription, in
// Today's feed and among the show's episodes in Listen; a digest story
// saved as a note and another bookmarked onto today's journal page, both
// with their exact Markdown; all of it kept over a reload.
// Usage: node discover-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { checker } from "./support/driver.mjs";
import { openInWindow, windowOnDouble } from "./window-admit.mjs";
import { expectedBookmark, expectedNote } from "./support/discover-markdown.mjs";

const [driverBin, app] = process.argv.slice(2);
const NEW_EPISODE = "Owls & comets";

const result = checker();
const { check } = result;
let signedIn;
try {
  signedIn = await windowOnDouble(driverBin, app, { prefix: "fg-discover-wd-", email: "window-discover@example.test" });
  const { api, driven } = signedIn;
  const { exec, run, until } = driven;
  const js = JSON.stringify;
  const shows = (sel, ms) => until(`return document.querySelector(${js(sel)}) ? true : null;`, sel, ms);
  const svc = "window.__fgEngines.workspace.services";
  // The first element of `sel` whose text is `text`, clicked.
  const clickText = (sel, text) => until(`const e = [...document.querySelectorAll(${js(sel)})].find((b) => b.textContent.trim() === ${js(text)} && !b.disabled);
    if (!e) return null; e.click(); return true;`, `${sel} "${text}"`, 60_000);
  const sub = (title) => `[...document.querySelectorAll(".discover-sub")].find((s) => s.querySelector("h4")?.textContent === ${js(title)})`;
  const open = (url, ready) => openInWindow(driven, url, ready);

  await open("fgapp://localhost/home", ".today-screen .discover[data-view=Discover]");

  // Today's journal page, so the bookmark goes onto a page with text.
  await exec(`document.querySelector('[data-template="builtin-stoic-journal"]').click(); return true;`);
  const heading = await until(`return document.querySelector(".today-journal[data-journal-state=ready] .cm-line")?.textContent || null;`, "today's page");

  // A show from the double's directory, followed: its feed comes through
  // the shell's HTTP plug-in, not the service's relay.
  await exec(`document.querySelector("#discover-tab-subscriptions").click(); return true;`);
  await clickText("#discover-tabpanel button", "Add subscription");
  const result0 = `[...document.querySelectorAll(".discover-result")].find((r) => r.querySelector("h4")?.textContent === "Night Owls")`;
  await until(`return ${result0} ? true : null;`, "the directory's top podcasts", 60_000);
  await exec(`[...${result0}.querySelectorAll("button")].find((b) => b.textContent.trim() === "Follow").click(); return true;`);
  await until(`return ${sub("Night Owls")}?.querySelector(".discover-item") ? true
    : document.querySelector(".discover [role=alert]")?.textContent || null;`, "the followed show's episodes", 60_000);
  const relayed = (await api.control("GET", "requests?path=/api/v1/fetch")).requests.length;
  const fetched = (await api.control("GET", "requests?path=/feeds/night-owls")).requests.length;
  check("the show's feed is read by the window itself", relayed === 0 && fetched >= 1, JSON.stringify({ relayed, fetched }));
  const subs = await run(`return (await ${svc}.discovery.subscriptions.list()).map((s) => [s.title, s.kind, s.surfaces]);`);
  check("one podcast subscription, on Today and in Listen", js(subs) === js([["Night Owls", "podcast", ["today", "listen"]]]), js(subs));

  // A new episode at the double, seen after a refresh.
  await api.control("POST", "discover/items", { feed: "night-owls", guid: "night-owls-window", title: NEW_EPISODE });
  await exec(`[...${sub("Night Owls")}.querySelectorAll("button")].find((b) => b.textContent.trim() === "Refresh").click(); return true;`);
  const status = await until(`return document.querySelector(".discover-status")?.textContent.startsWith("1 new") ? document.querySelector(".discover-status").textContent : null;`, "the refresh");
  check("the refresh finds the one new episode", status === "1 new from Night Owls", status);
  await until(`return [...(${sub("Night Owls")}?.querySelectorAll(".discover-item-title") ?? [])].some((t) => t.textContent === ${js(NEW_EPISODE)}) ? true : null;`, "the new episode in the subscription");
  const onToday = `[...document.querySelectorAll(".today-feed-item")].some((i) => i.textContent.includes(${js(NEW_EPISODE)}))`;
  await until(`return ${onToday} ? true : null;`, "the new episode in Today's feed", 30_000);
  check("the new episode shows in Today's feed", true);

  // The digest: one story saved as a note, another bookmarked onto today.
  await exec(`document.querySelector("#discover-tab-digest").click(); return true;`);
  await shows(".discover-digest[data-state=ready] .discover-story", 60_000);
  const [date, slot] = await exec(`const d = document.querySelector(".discover-digest"); return [d.dataset.date, d.dataset.slot];`);
  const digestOf = `${svc}.discovery.digests.get(${js(date)}, ${js(slot)})`;
  const digest = await run(`return await ${digestOf};`);
  const [first, second] = digest.stories;
  const storyButton = (story, text) => `[...([...document.querySelectorAll(".discover-story")].find((s) => s.dataset.storyUrl === ${js(story.url)})
    ?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === ${js(text)})`;
  const savedOn = new Date();
  await exec(`${storyButton(first, "Save as note")}.click(); return true;`);
  await until(`return document.querySelector(".discover-status")?.textContent === "Saved as new note" ? true : null;`, "the story saved");
  const saved = (await run(`return await ${digestOf};`)).saved;
  const note = await run(`const f = await ${svc}.files.open(${js(saved[first.url].fileId)}); return [f.file.title, f.file.content, f.file.format];`);
  check("the note is titled with the story's title", note[0] === first.title && note[2] === "markdown", js(note.slice(0, 1).concat(note[2])));
  check("the note holds the story's exact Markdown", note[1] === expectedNote(first, savedOn), js([note[1], expectedNote(first, savedOn)]));

  const pageBefore = await run(`const d = new Date(), p = (n) => String(n).padStart(2, "0");
    const daily = await ${svc}.files.getDaily("human", d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate()));
    return daily ? [String(daily.id), (await ${svc}.files.open(String(daily.id))).file.content] : null;`);
  check("today's journal page has its heading", pageBefore !== null && pageBefore[1].startsWith(heading), js(pageBefore));
  await exec(`${storyButton(second, "Bookmark to today")}.click(); return true;`);
  const bookmarked = await until(`const t = document.querySelector(".discover-status")?.textContent; return /Bookmarked|journal/.test(t ?? "") ? t : null;`, "the bookmark");
  check("the bookmark goes onto today's page", bookmarked === "Bookmarked to daily note", bookmarked);
  const mark = (await run(`return await ${digestOf};`)).saved[second.url];
  const page = await run(`const f = await ${svc}.files.open(${js(mark.fileId)}); return f.file.content;`);
  check("today's page ends with the story's exact Markdown after a rule", mark.kind === "bookmark" && mark.fileId === pageBefore[0]
    && page === `${pageBefore[1].replace(/\s+$/, "")}\n\n---\n\n${expectedBookmark(second)}\n`, js(page));

  // In Listen the show's episodes hold the new one.
  const inListen = async () => {
    await open("fgapp://localhost/listen", ".listen-screen");
    await exec(`document.querySelector("#listen-tab-podcasts").click(); return true;`);
    await clickText(".listen-podcasts ul[aria-label='Followed shows'] button", "Night Owls");
    return until(`const l = [...document.querySelectorAll('.listen-playlist[data-show="Night Owls"] [aria-label=Episodes] .listen-track-title')];
      return l.length ? l.map((t) => t.textContent) : null;`, "the show's episodes in Listen", 60_000);
  };
  const episodes = await inListen();
  check("the new episode is the show's newest in Listen", episodes[0] === NEW_EPISODE && episodes.length === 4, js(episodes));

  // Over a restart of the page: Today's feed, the saves and Listen kept.
  await open("fgapp://localhost/home", ".today-screen .discover[data-view=Discover]");
  await until(`return ${onToday} ? true : null;`, "the new episode in Today's feed again", 60_000);
  await shows(".discover-digest[data-state=ready] .discover-story", 60_000);
  const reopened = await exec(`return [${storyButton(first, "Open note")} ? "note" : null, ${storyButton(second, "Open daily note")} ? "daily" : null];`);
  check("over a reload Today's feed keeps the episode and the stories their saves", js(reopened) === js(["note", "daily"]), js(reopened));
  const pageAfter = await run(`return (await ${svc}.files.open(${js(mark.fileId)})).file.content;`);
  const editorShows = await until(`const l = [...document.querySelectorAll(".today-journal[data-journal-state=ready] .cm-line")];
    return l.length ? l.map((x) => x.textContent).join("\\n") : null;`, "today's page in its editor");
  check("the page keeps the bookmark, and its editor on Today shows it", pageAfter === page && editorShows.includes(expectedBookmark(second).split("\n")[0]),
    js([pageAfter.slice(-80), editorShows.slice(-120)]));
  const again = await inListen();
  check("and Listen keeps the show's episodes", js(again) === js(episodes), js(again));

  const { violations } = await api.control("GET", "violations");
  check("no request broke the service contract", violations.length === 0, js(violations));
} catch (e) {
  check("run", false, String(e.stack ?? e));
} finally {
  await signedIn?.close();
}
process.exit(result.failures ? 1 : 0);
