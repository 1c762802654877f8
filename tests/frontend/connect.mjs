// Connect end to end in Debian's Chromium against the service double
// (strict mode): two accounts in two profiles; A names itself and makes a
// link, B opens it (the secret only in the fragment), names itself and asks,
// A accepts; they chat both ways with formatting, see each other typing,
// B reacts, A picks an emoji by a word and sends an image (a file that is
// none is refused), and what they wrote, the reaction and the recent emoji
// are still there after a reload. A shares an event of next week from the
// composer and B accepts it into the calendar once. A keeps details about
// B (kept, filtered by relationship) and reports B, which blocks B, and
// keeps the details of someone not on ferngrove. A's own link reads as its
// own, and the People tab and a person page show B.
// Usage: node connect.mjs <dist> <web-dir>
import { connectSuite, WAIT } from "./connect-suite.mjs";
import { png } from "./support/png.mjs";

const [dist, webDir] = process.argv.slice(2);
const { unlockIfAsked, visit } = await import(new URL("./admit.mjs", import.meta.url));
const suite = await connectSuite(dist, webDir);
const { web, api, check } = suite;
const person = (email) => suite.person(email);

async function names(page, first, last) {
  await page.waitForSelector("[data-form=names] input[name=firstName]", WAIT);
  await page.fill("[data-form=names] input[name=firstName]", first);
  await page.click("[data-form=names] button[type=submit]");
  check("a missing last name is asked for", (await page.waitForSelector("[data-form=names] [role=alert]").then((e) => e.textContent())) === "Last name is required");
  await page.fill("[data-form=names] input[name=lastName]", last);
  await page.click("[data-form=names] button[type=submit]");
}

const bubbles = (page) => page.$$eval("[data-message]", (els) => els.map((e) => `${e.classList.contains("mine") ? ">" : "<"}${
  e.querySelector("[data-media]") ? `[${e.querySelector("[data-media]").dataset.media}]` : e.querySelector("p")?.innerHTML}`));
const waitForBubble = (page, html) => page.waitForFunction((h) => [...document.querySelectorAll("[data-message] p")].some((p) => p.innerHTML === h), html, WAIT)
  .catch(async (e) => { console.log(page.url(), JSON.stringify(await bubbles(page)), await page.evaluate(() => document.body.innerText.slice(0, 800))); throw e; });

await suite.run(async () => {
  const a = await person("ada@example.test");
  const b = await person("bob@example.test");

  // A: Connect is prepared, then the invitation asks for both names.
  await visit(a, web.url + "/connect");
  await a.waitForSelector("[data-view-part=connect]", WAIT);
  check("Connect opens on Chats", (await a.getAttribute("[role=tab][aria-selected=true]", "data-tab")) === "conversations");
  await a.click("text=Invite with a link");
  await names(a, "Ada", "Lovelace");
  await a.waitForSelector("text=Generate Link", WAIT);
  check("the name is included by default, and says so",
    (await a.isChecked("input[name=includeName]")) && (await a.textContent("[data-panel=invite]")).includes("People who open the link see who it is from. Only they can read it."));
  await a.fill("input[name=uses]", "3");
  await a.click("text=Generate Link");
  const first = await a.waitForSelector("input[name=address]", WAIT).then((e) => e.inputValue());
  await a.selectOption("select[name=lifetime]", "86400");
  check("changing a setting asks to regenerate", (await a.textContent("[data-panel=invite]")).includes("Settings changed — regenerate")
    && (await a.isVisible("text=Regenerate Link")));
  await a.click("text=Regenerate Link");
  await a.waitForFunction((old) => document.querySelector("input[name=address]")?.value !== old, first);
  const address = await a.inputValue("input[name=address]");
  check("the link shows as a QR code too", await a.isVisible("[data-panel=invite] svg[data-qr] path"));
  const url = new URL(address);
  check("the link is the app's /connect/open with the id in the query and the secret in the fragment",
    url.origin === web.url && url.pathname === "/connect/open" && !!url.searchParams.get("link") && /^#[A-Za-z0-9_-]{43}$/.test(url.hash), address);

  // B opens A's link; the fragment never reaches a server.
  await b.goto(address);
  await b.waitForURL((u) => u.pathname === "/connect" && u.search === "?panel=open", WAIT);
  await unlockIfAsked(b);
  await b.waitForSelector("[data-panel=open]", WAIT).catch(async (e) => {
    console.log(b.url(), await b.evaluate(() => document.body.innerText.slice(0, 500)));
    throw e;
  });
  check("the address loses its fragment once read", (await b.evaluate(() => location.hash)) === "");
  await names(b, "Bob", "Builder");
  const ask = await b.waitForSelector("#connect-ask", WAIT).then((e) => e.textContent());
  check("the link says whom it is from", ask === "Connect with Ada Lovelace?", ask);
  check("with the anonymous option", (await b.textContent("[data-panel=open] label.connect-check")).trim() === "Connect anonymously instead of as Bob");
  await b.click("[data-panel=open] button:has-text('Connect')");
  check("the request is sent", await b.waitForSelector("text=Connect request sent! Waiting for them to accept.", WAIT).then(() => true, () => false));
  const { requests } = await api.control("GET", "requests");
  check("no request carried the link's secret", !JSON.stringify(requests).includes(url.hash.slice(1)));

  // A's own link is its own.
  await visit(a, web.url + "/connect?panel=open");
  await a.fill("[data-panel=open] input[name=link]", address);
  await a.click("[data-panel=open] button[type=submit]");
  check("opening your own link says so", (await a.waitForSelector("[data-panel=open] [role=alert]", WAIT).then((e) => e.textContent())) === "That's your own connect link!");

  // A sees the request (with B's name from the introduction) and accepts.
  await visit(a, web.url + "/connect");
  const req = await a.waitForSelector("[data-request]", WAIT).then((e) => e.textContent());
  check("the request names its sender", req.includes("Bob Builder"), req);
  await a.click("[data-request] button:has-text('Accept')");
  await a.waitForSelector("[data-conversation]", WAIT);
  await a.click("[data-conversation]");
  await a.waitForSelector("textarea[name=message]", WAIT);
  await a.fill("textarea[name=message]", "Hello **Bob**, `code` here");
  await a.press("textarea[name=message]", "Enter");
  await a.waitForSelector("[data-message][data-status=sent]", WAIT);

  // B learns of the acceptance, and the message arrives formatted.
  await visit(b, web.url + "/connect");
  await b.waitForSelector("[data-conversation]", WAIT);
  await b.click("[data-conversation]");
  await waitForBubble(b, "Hello <strong>Bob</strong>, <code>code</code> here");
  check("B sees A's message formatted", true);
  // What A has drawn stays while news arrives: the view is never taken
  // down for a read, and the row and the bubble are the same elements after
  // B's reply, updated in place.
  await a.evaluate(() => {
    for (const sel of ["[data-conversation]", "[data-message]"]) document.querySelector(sel).dataset.kept = "yes";
    window.__takenDown = 0;
    new MutationObserver((changes) => {
      for (const c of changes) for (const n of c.removedNodes) if (n.nodeType === 1 && n.querySelector?.("[data-conversation]")) window.__takenDown += 1;
    }).observe(document.querySelector("#route"), { childList: true, subtree: true });
  });
  await b.fill("textarea[name=message]", "Hi Ada, see https://example.com/notes.");
  await b.press("textarea[name=message]", "Enter");
  await a.waitForFunction(() => [...document.querySelectorAll("[data-message] p")].some((p) => p.textContent === "Hi Ada, see https://example.com/notes."), null, WAIT);
  await a.waitForFunction(() => document.querySelector("[data-conversation] .connect-list-preview")?.textContent?.startsWith("Hi Ada"), null, WAIT);
  const kept = await a.evaluate(() => [document.querySelector("[data-conversation]")?.dataset.kept, document.querySelector("[data-message]")?.dataset.kept, window.__takenDown]);
  check("a poll's news changes the chat list and the messages in place, not drawn anew", kept[0] === "yes" && kept[1] === "yes" && kept[2] === 0, JSON.stringify(kept));
  const link = await a.$eval("[data-message] p a", (el) => [el.getAttribute("href"), el.textContent, el.getAttribute("rel")]);
  check("A sees B's reply, its address linked without the full stop", JSON.stringify(link) === JSON.stringify(["https://example.com/notes", "https://example.com/notes", "noopener noreferrer"]), JSON.stringify(link));

  // Typing shows on the other side.
  await b.type("textarea[name=message]", "typing away");
  check("A sees B typing", await a.waitForFunction(() => document.querySelector(".connect-typing")?.textContent === "Bob Builder is typing", null, WAIT).then(() => true, () => false));

  // B reacts to A's message with one of the quick six; A sees it counted.
  await b.fill("textarea[name=message]", "");
  const adaMessage = b.locator("[data-message]:not(.mine)").first();
  await adaMessage.locator("button.connect-react").click();
  await adaMessage.locator(".connect-quick [data-emoji='👍']").click();
  await a.waitForFunction(() => document.querySelector("[data-message].mine [data-reaction='👍']")?.textContent?.replace(/\s+/g, " ").trim() === "👍 1", null, WAIT);
  check("A sees B's reaction under its message, and no bubble for it", (await a.$$("[data-message]")).length === 2);

  // A finds an emoji by a word and puts it in the box; it is then recent.
  await a.click("button[aria-label='Insert an emoji']");
  await a.fill("[data-picker=emoji] input[type=search]", "tada");
  await a.press("[data-picker=emoji] input[type=search]", "Enter");
  check("the emoji found by its word goes into the box", (await a.inputValue("textarea[name=message]")) === "🎉");
  await a.fill("textarea[name=message]", "");

  // A sends an image; B sees it; a file that is no image is refused.
  await a.setInputFiles(".connect-composer input[type=file]", { name: "not-an-image.txt", mimeType: "text/plain", buffer: Buffer.from("hello") });
  check("a file that is not an image is refused", (await a.waitForSelector(".connect-chat [role=alert]", WAIT).then((e) => e.textContent())) === "Not a supported image file.");
  await a.setInputFiles(".connect-composer input[type=file]", { name: "dot.png", mimeType: "image/png", buffer: png(40, 30) });
  await a.waitForSelector("[data-message].mine[data-status=sent] [data-media=image] img", WAIT);
  const shown = (page) => page.waitForFunction(() => {
    const img = document.querySelector("[data-message]:not(.mine) [data-media=image] img");
    return img?.complete && img.naturalWidth === 40 && img.naturalHeight === 30;
  }, null, WAIT).then(() => true, () => false);
  check("B sees A's image, opened from its sealed upload", await shown(b));

  // A voice message needs a speech model on the device first; this
  // browser build carries no speech engine, and says so.
  await a.click("button[aria-label='Record a voice message']");
  await a.click("text=Download speech model for voice messages");
  check("without a speech engine a voice message cannot be made, and the composer says why",
    (await a.waitForSelector("[data-voice=model] [role=alert]", WAIT).then((e) => e.textContent())) === "On-device speech is not available in this runtime.");
  await a.click("[data-voice=model] >> text=Not now");

  // Both keep the conversation over a reload.
  const before = await bubbles(b);
  await b.reload();
  await unlockIfAsked(b);
  await b.waitForSelector("[data-message]", WAIT);
  await b.waitForFunction((n) => document.querySelectorAll("[data-message]").length === n, before.length, WAIT);
  check("B's chat is the same after a reload", JSON.stringify(await bubbles(b)) === JSON.stringify(before), JSON.stringify(await bubbles(b)));
  check("in the order it was written", JSON.stringify(before.map((x) => x[0])) === JSON.stringify(["<", ">", "<"]), JSON.stringify(before));
  check("the image is there after the reload", await shown(b));
  check("and the reaction, pressed by B", (await b.getAttribute("[data-message]:not(.mine) [data-reaction='👍']", "aria-pressed")) === "true");
  await a.reload();
  await unlockIfAsked(a);
  await a.waitForSelector("[data-message]", WAIT);
  await a.click("button[aria-label='Insert an emoji']");
  check("the emoji A used is among its recent ones after a reload",
    await a.waitForSelector("[data-picker=emoji] [data-group=recent] [data-emoji='🎉']", WAIT).then(() => true, () => false));
  await a.keyboard.press("Escape");

  // A shares an event from the composer: none at first, then one of next
  // week found by a word; B accepts it into the calendar once.
  const chatUrl = a.url();
  await a.click("button[aria-label='Share an event']");
  check("with no events the picker says so", (await a.waitForSelector("[data-picker=event] [data-events-empty]", WAIT).then((e) => e.textContent())) === "No upcoming events.");
  await a.keyboard.press("Escape");
  check("Escape closes the picker and gives focus back", !(await a.$("[data-picker=event]")) &&
    (await a.evaluate(() => document.activeElement?.getAttribute("aria-label"))) === "Share an event");
  const day = new Date(Date.now() + 7 * 86_400_000).toISOString().slice(0, 10);
  await visit(a, `${web.url}/calendar?view=month&date=${day}`);
  await a.click("[data-new-event]", WAIT);
  await a.waitForSelector("[data-event-form]", WAIT);
  await a.fill('input[name="title"]', "Picnic");
  await a.fill('input[name="startDay"]', day);
  await a.fill('input[name="endDay"]', day);
  await a.click("[data-save-event]");
  await a.waitForSelector(`.cal-chip-title:text-is("Picnic")`, WAIT);
  await visit(a, chatUrl);
  await a.click("button[aria-label='Share an event']", WAIT);
  await a.fill("[data-picker=event] input[type=search]", "zz");
  check("a search that finds nothing says so", (await a.waitForSelector("[data-picker=event] [data-events-empty]", WAIT).then((e) => e.textContent())) === "No events match \"zz\".");
  await a.fill("[data-picker=event] input[type=search]", "pic");
  await a.waitForSelector("[data-picker=event] button[data-event]:has-text('Picnic')", WAIT);
  await a.press("[data-picker=event] input[type=search]", "Enter");
  const shared = ".connect-bubble:has([data-shared-event]:has-text('Picnic'))";
  await a.waitForSelector(`.connect-bubble.mine[data-status=sent]:has([data-shared-event]:has-text('Picnic'))`, WAIT);
  check("A's chat shows the event as shared by A", (await a.textContent(shared)).includes("You shared an event"));
  await b.waitForSelector(shared, WAIT);
  check("B sees who shared it", (await b.textContent(shared)).includes("Ada Lovelace shared an event"));
  await b.click(`${shared} button:has-text('Accept')`);
  await b.waitForSelector(`${shared} [data-answer=accepted]:has-text('Added to calendar')`, WAIT);
  await b.reload();
  await unlockIfAsked(b);
  await b.waitForSelector(`${shared} [data-answer=accepted]`, WAIT);
  check("the acceptance is kept over a reload", !(await b.$(`${shared} button:has-text('Accept')`)));
  await visit(b, `${web.url}/calendar?view=month&date=${day}`);
  await b.waitForSelector(`.cal-day[data-day="${day}"] .cal-chip-title:text-is("Picnic")`, WAIT);
  check("and the event is in B's calendar once", (await b.$$eval(".cal-chip-title", (els) => els.filter((e) => e.textContent === "Picnic").length)) === 1);

  // People and the person page.
  await visit(a, web.url + "/connect?tab=contacts");
  await a.waitForSelector("[data-person]", WAIT);
  check("People lists B as connected", (await a.textContent("[data-person]")).includes("Bob Builder") && (await a.textContent("[data-person]")).includes("Connected"));
  await a.click("[data-person]");
  await a.waitForSelector("[data-view-part=person] h1", WAIT);
  await a.click("text=Compare codes");
  const codeA = await a.waitForSelector(".connect-code-digits").then((e) => e.textContent());
  check("the comparison code is four groups of five digits", /^\d{5} \d{5} \d{5} \d{5}$/.test(codeA), codeA);

  // A keeps details about B: links become addresses, a bad one is refused.
  await a.click("text=Edit details");
  await a.fill("[data-form=details] input[name=email]", "bob@example.test");
  await a.fill("[data-form=details] textarea[name=links]", "javascript:alert(1)");
  await a.click("[data-form=details] button[type=submit]");
  check("a link that is no web address is refused", (await a.waitForSelector("[data-form=details] [role=alert]", WAIT).then((e) => e.textContent())) === "\"javascript:alert(1)\" is not a web address.");
  await a.fill("[data-form=details] textarea[name=links]", "example.com/bob");
  await a.selectOption("[data-form=details] select[name=relationship]", "Colleagues");
  await a.click("[data-form=details] button[type=submit]");
  await a.waitForSelector("[data-details] dl", WAIT);
  const hrefs = () => a.$$eval("[data-details] dd a", (els) => els.map((e) => e.getAttribute("href")));
  check("the e-mail and the link are addresses", JSON.stringify(await hrefs()) === JSON.stringify(["mailto:bob@example.test", "https://example.com/bob"]), JSON.stringify(await hrefs()));

  // A reports B, blocking B with it; the service learns who and why only.
  await a.click("text=Report…");
  await a.check("[data-form=report] input[value=harassment]");
  await a.fill("[data-form=report] textarea[name=details]", "Kept writing at night");
  await a.click("[data-form=report] button[type=submit]");
  check("the report is confirmed", (await a.waitForSelector("[data-view-part=person] [role=status]", WAIT).then((e) => e.textContent())) === "Thanks. Your report was sent.");
  const { reports } = await api.control("GET", "messaging/reports");
  check("the service has the report with its reason and what A wrote, and no message",
    reports.length === 1 && reports[0].reason === "harassment" && reports[0].details === "Kept writing at night" && !JSON.stringify(reports).includes("Hello"), JSON.stringify(reports));
  await a.reload();
  await unlockIfAsked(a);
  check("B is blocked after the report, also after a reload",
    await a.waitForFunction(() => document.querySelector("[data-view-part=person]")?.textContent?.includes("Unblock"), null, WAIT).then(() => true, () => false));
  check("and the details are kept", JSON.stringify(await hrefs()) === JSON.stringify(["mailto:bob@example.test", "https://example.com/bob"]));
  await visit(a, web.url + "/connect?tab=contacts");
  await a.waitForSelector("[data-person]", WAIT);
  await a.selectOption("select[aria-label=Relationship]", "Family");
  await a.waitForFunction(() => !document.querySelector("[data-person]"), null, WAIT);
  await a.selectOption("select[aria-label=Relationship]", "Colleagues");
  check("People filtered by relationship shows B among colleagues", await a.waitForSelector("[data-person]", WAIT).then(() => true, () => false));

  // A keeps the details of someone who isn't on ferngrove: a person only.
  await a.selectOption("select[aria-label=Relationship]", "Any relationship");
  await a.click("text=Keep someone's details without connecting");
  await a.click("[data-form=keep] button[type=submit]");
  check("keeping someone needs a name", (await a.waitForSelector("[data-form=keep] [role=alert]", WAIT).then((e) => e.textContent())) === "Name is required");
  await a.fill("[data-form=keep] input[name=name]", "Grace Hopper");
  await a.fill("[data-form=keep] input[name=email]", "grace@example.test");
  await a.click("[data-form=keep] button[type=submit]");
  await a.waitForSelector("[data-view-part=person] h1:text-is('Grace Hopper')", WAIT);
  await a.reload();
  await unlockIfAsked(a);
  await a.waitForSelector("[data-view-part=person] [data-kept]", WAIT);
  check("the kept person's page says they are not connected, with the e-mail, after a reload",
    (await a.textContent("[data-kept]")) === "Added by you. Not connected on ferngrove." &&
    (await a.getAttribute("[data-details] dd a", "href")) === "mailto:grace@example.test");
  await visit(a, web.url + "/connect?tab=contacts");
  await a.selectOption("select[aria-label=Connection]", "Not connected");
  await a.waitForFunction(() => document.querySelectorAll("[data-person]").length === 1 && document.querySelector("[data-person]").textContent.includes("Grace Hopper"), null, WAIT);
  check("People lists the kept person among those not connected", (await a.textContent("[data-person]")).includes("Added by you. Not connected on ferngrove."));

});
