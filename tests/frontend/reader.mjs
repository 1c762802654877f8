// The Reader end to end in Debian's Chromium, on the local test generation
// and under the application's own content security policy: a Reader made
// from "New file", a file that is no book refused, a book chosen and read
// in its sandboxed frame (nothing of the book runs, nothing remote loads),
// pages turned, a passage highlighted, the place kept over a larger text
// and over a reload without the body being written again, the highlight
// kept, a bookmark; a scan's JPEG 2000 picture drawn.
// Usage: node reader.mjs <dist> <web-dir> <repo> [screenshot dir]
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist } from "./chromium.mjs";
import { newFileFromDesk, openLocalGeneration } from "./file-screens.mjs";
import { GREEN, TRACKER, checkSignedCopy, jpxPdf, rotatedPdf, visibleText, writeBook } from "./reader-fixtures.mjs";
import { textPdf } from "../../engines/reader/tests/fixtures.mjs";

const [dist, webDir, repo, shots] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir);
const result = checks();
const check = result.check;
const problems = [];
const remote = [];
const rt = "window.__fgEngines.localGeneration";

const book = (page) => page.$eval(".reader-book", (b) => ({ chapter: Number(b.dataset.chapter), page: Number(b.dataset.page), pages: Number(b.dataset.pages), save: b.dataset.saveState }));
const frameOf = (page) => page.frames().find((f) => f !== page.mainFrame() && f.url() === "about:srcdoc");
const catalog = (page, id) => page.evaluate(`${rt}.services.files.getCatalog(${JSON.stringify(id)})`);
async function laidOut(page, want = () => true) {
  await page.waitForFunction(() => document.querySelector(".reader-book")?.dataset.pages);
  for (let i = 0; i < 100; i++) {
    const b = await book(page);
    if (b.pages && want(b)) return b;
    await page.waitForTimeout(50);
  }
  return book(page);
}
async function storedPosition(page, id, want) {
  for (let i = 0; i < 60; i++) {
    const c = await catalog(page, id);
    const p = c?.document?.position ? JSON.parse(c.document.position) : null;
    if (p && want(p)) return { c, p };
    await page.waitForTimeout(100);
  }
  const c = await catalog(page, id);
  return { c, p: c?.document?.position ? JSON.parse(c.document.position) : null };
}

try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.setViewportSize({ width: 1400, height: 860 });
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  // Parsing the book's chapters into documents that never run anything
  // still has the browser weigh their handlers against the policy (and
  // refuse them): that is no refusal of the application's own.
  page.on("console", (m) => {
    if (/Content Security Policy|Refused to/.test(m.text()) && !m.text().includes(TRACKER) && !/inline event handler/.test(m.text()))
      problems.push(`policy: ${m.text()}`);
  });
  chromium.browser.on("request", (r) => { if (r.url().includes(TRACKER)) remote.push(r.url()); });
  await openLocalGeneration(page, origin);

  // "New file" offers a Reader, which opens empty.
  const id = await newFileFromDesk(page, origin, "reader", "/reader/");
  await page.waitForSelector('.reader-screen[data-state="empty"]');
  check("an empty Reader asks for a document", (await page.textContent(".reader-empty p")) === "Choose an EPUB, MOBI or PDF file to read here.");
  if (shots) await page.screenshot({ path: `${shots}/reader-empty.png` });

  await page.setInputFiles('input[name="reader-document"]', { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("just some text, no book at all") });
  await page.waitForSelector(".reader-empty .reader-error");
  check("a file that is no book is refused", (await page.textContent(".reader-empty .reader-error")) === "This file is not an EPUB, MOBI or PDF document.");
  check("and nothing was attached", (await catalog(page, id)).document == null);

  await page.setInputFiles('input[name="reader-document"]', { name: "Herons.epub", mimeType: "application/epub+zip", buffer: Buffer.from(writeBook()) });
  await page.waitForSelector('.reader-screen[data-state="book"] .reader-frame');
  let b = await laidOut(page);
  check("the book opens at its first page", b.chapter === 0 && b.page === 0 && b.pages > 3, JSON.stringify(b));
  check("the Reader takes the file's name", (await page.textContent(".reader-title")) === "Herons");
  check("the status line names chapter and page", (await page.textContent(".reader-status")) === `Chapter 1 of 2 · Page 1 of ${b.pages}`,
    await page.textContent(".reader-status"));
  check("the chapter frame is sandboxed without an origin of its own", (await page.getAttribute(".reader-frame", "sandbox")) === "allow-scripts");
  const frame = frameOf(page);
  check("the frame's origin is opaque", (await frame.evaluate("origin")) === "null");
  check("the frame cannot reach the application", await frame.evaluate("(() => { try { return parent.document, false; } catch { return true; } })()"));
  check("the book's script, handler and form are gone",
    await frame.evaluate(`!document.querySelector("#fg-chapter script, #fg-chapter form, #fg-chapter [onerror]")`));
  check("the remote image is replaced", await frame.evaluate(`document.querySelector('#fg-chapter img[alt="tracker"]').getAttribute("data-fg-remote") === "image"`));
  check("the local image is shown from the book", await frame.evaluate(`document.querySelector('#fg-chapter img[alt="dot"]').src.startsWith("data:image/png")`));
  const body = (await catalog(page, id)).bodyRef;

  // Pages by keys and buttons.
  await page.keyboard.press("ArrowRight");
  await laidOut(page, (x) => x.page === 1);
  await page.click('button[aria-label="Next page"]');
  b = await laidOut(page, (x) => x.page === 2);
  check("the keys and the button turn pages", b.page === 2, JSON.stringify(b));
  await page.keyboard.press("ArrowLeft");
  b = await laidOut(page, (x) => x.page === 1);
  await page.keyboard.press("ArrowRight");
  b = await laidOut(page, (x) => x.page === 2);

  // A highlight of a passage on this page.
  const onPage = await frame.evaluate(visibleText);
  const quote = (/Chapter 1 sentence (\d+) tells of the heron number \d+/.exec(onPage.slice(200)) ?? [])[0];
  check("the page shows the chapter's text", !!quote, onPage.slice(0, 120));
  await frame.evaluate((q) => {
    const walker = document.createTreeWalker(document.getElementById("fg-chapter"), NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const at = n.data.indexOf(q);
      if (at < 0) continue;
      const r = document.createRange();
      r.setStart(n, at);
      r.setEnd(n, at + q.length);
      getSelection().removeAllRanges();
      getSelection().addRange(r);
      document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      return;
    }
  }, quote);
  await page.waitForSelector(".reader-highlighter");
  if (shots) await page.screenshot({ path: `${shots}/reader-highlighter.png` });
  await page.click('.reader-highlighter button[aria-label="Highlight green"]');
  await frame.waitForSelector("mark[data-fg-highlight]");
  check("the passage is marked", (await frame.$$eval("mark[data-fg-highlight]", (m) => m.map((x) => x.textContent).join(""))) === quote);
  await page.waitForFunction(() => document.querySelector(".reader-book")?.dataset.saveState === "saved");
  const annotations = await page.evaluate(`${rt}.services.reader.annotations(${JSON.stringify(id)})`);
  const stored = annotations.find((a) => a.kind === "highlight");
  check("the highlight is stored with its text and context", stored && stored.data.text === quote && stored.data.color === "green" &&
    stored.data.startSelector.length === 40 && /^hl-\d+-[0-9a-z]{5}$/.test(stored.id), JSON.stringify(stored));

  // A bookmark of this page.
  await page.click(".reader-bookmark");
  await page.waitForFunction(() => document.querySelector(".reader-bookmark")?.getAttribute("aria-pressed") === "true");
  check("the page is bookmarked", (await page.getAttribute(".reader-bookmark", "aria-label")) === "Remove this page's bookmark");

  let { c, p } = await storedPosition(page, id, (x) => x.page === 2);
  check("the place is stored as the File's position", p?.chapterIndex === 0 && p?.page === 2 && onPage.includes(p.textAnchor.slice(0, 30)), JSON.stringify(p));
  check("turning pages never wrote the body again", JSON.stringify(c.bodyRef) === JSON.stringify(body));

  // A larger text keeps the reading place.
  const anchor = p.textAnchor;
  const pagesBefore = b.pages;
  await page.click('button[aria-label="Larger text"]');
  await page.click('button[aria-label="Larger text"]');
  b = await laidOut(page, (x) => x.pages > 0);
  await page.waitForTimeout(200);
  b = await book(page);
  const after = await frame.evaluate(visibleText);
  check("a larger text shows the page holding the same text", after.includes(anchor.slice(0, 30)), `${anchor} | ${after.slice(0, 200)}`);
  await page.click('button[aria-label="Smaller text"]');
  await page.click('button[aria-label="Smaller text"]');
  b = await laidOut(page, (x) => x.page === 2 && x.pages === pagesBefore);
  check("and the default size comes back to the same page", b.page === 2, JSON.stringify(b));
  // The place of this layout, not one written while the text was larger.
  ({ p } = await storedPosition(page, id, (x) => x.page === 2 && x.progress === 2 / (pagesBefore - 1)));

  // Reload: the same page, the highlight kept.
  await page.reload();
  await page.waitForSelector('.reader-screen[data-state="book"] .reader-frame');
  b = await laidOut(page, (x) => x.page === 2);
  check("a reload opens at the same page", b.chapter === 0 && b.page === 2, JSON.stringify(b));
  const again = frameOf(page);
  check("showing the text it was left at", (await again.evaluate(visibleText)).includes(p.textAnchor.slice(0, 30)));
  await again.waitForSelector("mark[data-fg-highlight]");
  check("the highlight is kept over the reload", (await again.$$eval("mark[data-fg-highlight]", (m) => m.map((x) => x.textContent).join(""))) === quote);
  check("the bookmark is kept", (await page.getAttribute(".reader-bookmark", "aria-pressed")) === "true");
  await page.click('button:has-text("Highlights and bookmarks")');
  check("the panel lists the highlight and the bookmark",
    (await page.textContent(".reader-annotation[data-highlight] .reader-quote")) === quote &&
    (await page.textContent(".reader-annotation[data-bookmark] .reader-link")) === "Chapter 1, page 3");
  if (shots) await page.screenshot({ path: `${shots}/reader-dark-panel.png` });

  // The contents go to a chapter's part; the chapter's link to the other.
  await page.click('button:has-text("Contents")');
  await page.click('nav.reader-panel button:has-text("Later")');
  b = await laidOut(page, (x) => x.chapter === 1 && x.page > 0);
  check("an entry of the contents opens its place in its chapter", b.chapter === 1 && b.page > 0, JSON.stringify(b));
  check("it is shown there", (await frameOf(page).evaluate(visibleText)).includes("Later"));

  await page.selectOption('select[name="reader-theme"]', "light");
  await page.waitForTimeout(200);
  if (shots) await page.screenshot({ path: `${shots}/reader-light.png` });

  // "Ask Oru about this page" hands the page's text to a new conversation's
  // composer, under a line naming where it is from.
  const shown = (await frameOf(page).evaluate(visibleText)).replace(/\s+/g, " ").trim();
  const where = await book(page);
  await page.click('.reader-tools button:has-text("Ask Oru about this page")');
  await page.waitForURL(`${origin}/oru`);
  await page.waitForSelector('textarea[name="message"]');
  const asked = await page.inputValue('textarea[name="message"]');
  check("the page's text waits in Oru's composer, with where it is from",
    asked.startsWith(`About chapter ${where.chapter + 1}, page ${where.page + 1} of \u201cHerons\u201d:\n\n> `) && asked.includes(shown.slice(shown.length >> 1, (shown.length >> 1) + 60)),
    JSON.stringify([asked.slice(0, 160), shown.slice(shown.length >> 1, (shown.length >> 1) + 60)]));

  const pdfId = await page.evaluate(`${rt}.services.files.create({ format: "reader", title: "Untitled Reader" }).then((f) => f.id)`);
  await page.goto(`${origin}/reader/${encodeURIComponent(pdfId)}`);
  await page.waitForSelector('.reader-screen[data-state="empty"]');
  const pdfPages = Array.from({ length: 6 }, (_, i) => [`(Page ${i + 1} of the report) Tj`, i % 2 ? "(a needle here) Tj" : "(nothing) Tj"]);
  await page.setInputFiles('input[name="reader-document"]', { name: "Report.pdf", mimeType: "application/pdf", buffer: Buffer.from(textPdf({ pages: pdfPages, title: "Report" })) });
  await page.waitForSelector('.reader-pdf[data-pages="6"] .reader-pdf-page[data-drawn="true"] canvas');
  check("a PDF opens with its pages drawn", (await page.textContent(".reader-status")) === "Page 1 of 6", await page.textContent(".reader-status"));
  await page.click('button:has-text("Outline")');
  await page.waitForSelector('nav.reader-panel li button');
  const entries = await page.$$eval("nav.reader-panel li > button", (b) => b.map((x) => x.textContent));
  check("the outline comes from the reader's worker", entries[0] === "Page 1 \u2014 start" && entries.includes("Inside one") && entries.includes("Page 4"), JSON.stringify(entries));
  await page.click('nav.reader-panel li > button:text-is("Page 4")');
  await page.waitForFunction(() => document.querySelector(".reader-pdf")?.dataset.page === "4");
  await page.click('.reader-tools button:text-is("Search")');
  await page.fill('.reader-search input', "NEEDLE");
  await page.press('.reader-search input', "Enter");
  await page.waitForFunction(() => document.querySelector(".reader-panel [role=status], .reader-panel [role=alert]")?.textContent !== "Searching…");
  check("the search finds each page's match", (await page.textContent(".reader-panel [role=status], .reader-panel [role=alert]")) === "3 matches" &&
    (await page.$$eval(".reader-result-page", (r) => r.map((x) => x.textContent))).join("|") === "Page 2 of 6|Page 4 of 6|Page 6 of 6",
    await page.textContent(".reader-panel"));
  await page.click('.reader-results li >> nth=2 >> button');
  await page.waitForFunction(() => document.querySelector(".reader-pdf")?.dataset.page === "6");
  let pdfPos = null;
  for (let i = 0; i < 60 && pdfPos?.position !== "6"; i++) {
    await page.waitForTimeout(100);
    pdfPos = (await catalog(page, pdfId)).document;
  }
  check("the PDF's page is its position", pdfPos.position === "6" && pdfPos.pages === 6 && pdfPos.documentType === "pdf", JSON.stringify(pdfPos));
  if (shots) await page.screenshot({ path: `${shots}/reader-pdf.png` });
  await page.reload();
  await page.waitForSelector('.reader-pdf[data-pages="6"]');
  await page.waitForFunction(() => document.querySelector(".reader-pdf")?.dataset.page === "6");
  check("a reload opens the PDF at the same page", true);
  check("the Reader takes the PDF's name", (await page.textContent(".reader-title")) === "Report");

  // Signing the PDF: a typed signature placed, moved with the keyboard and
  // exported; the copy opens with its signature checked, and it is what
  // qpdf and poppler read: the original in front, the mark drawn.
  await page.click('.reader-tools button:has-text("Sign")');
  await page.fill('input[name="signer-name"]', "Ada Reader");
  await page.selectOption('select[name="signature-style"]', "2");
  await page.click('.reader-sign-panel button:has-text("Place on page 6")');
  await page.waitForSelector('.reader-pdf-page[data-page="6"] .reader-sign-mark img');
  const sigs = () => page.evaluate(`${rt}.services.reader.annotations(${JSON.stringify(pdfId)}).then((l) => l.filter((a) => a.kind === "signature").map((a) => a.data))`);
  let sigsStored = [];
  for (let i = 0; i < 50 && sigsStored.length !== 1; i++) { await page.waitForTimeout(100); sigsStored = await sigs(); }
  const placed = sigsStored[0] ?? {};
  await page.focus(".reader-sign-mark");
  await page.keyboard.press("Shift+ArrowLeft");
  await page.keyboard.press("ArrowUp");
  for (let i = 0; i < 50 && (sigsStored[0]?.x !== placed.x - 10 || sigsStored[0]?.y !== placed.y - 1); i++) { await page.waitForTimeout(100); sigsStored = await sigs(); }
  check("a placed signature is kept, and moves by the keyboard", sigsStored.length === 1 && sigsStored[0].x === placed.x - 10 && sigsStored[0].y === placed.y - 1
    && sigsStored[0].pageIndex === 5 && sigsStored[0].name === "Ada Reader" && sigsStored[0].font === "Ferngrove Signature 2", JSON.stringify(sigsStored));
  if (shots) await page.screenshot({ path: `${shots}/reader-sign.png` });
  await page.click('.reader-sign-panel button:has-text("Export signed copy")');
  await page.waitForSelector(".reader-sign-done, .reader-sign-panel .reader-error", { timeout: 60_000 });
  check("the signed copy is made", (await page.textContent(".reader-sign-done").catch(() => null))?.startsWith("Signed copy created: Signed — Report"),
    await page.textContent(".reader-sign-panel"));
  await page.waitForSelector('.reader-sign-list li:has-text("Locked — a signed copy was exported")');
  check("the source's signatures are locked", (await sigs()).every((d) => d.locked === true));
  const copyBytes = await page.evaluate(`(async () => {
    const s = ${rt}.services;
    const copy = (await s.files.list({ format: "reader" })).find((f) => f.title === "Signed — Report");
    const links = await s.links.list({ sourceType: "file", sourceId: copy.id });
    const bytes = await s.reader.bytes(copy.document);
    return { id: copy.id, link: links.map((l) => [l.edgeType, l.targetId, l.label, l.implicit]), bytes: Array.from(bytes) };
  })()`);
  check("the copy is linked to its source", JSON.stringify(copyBytes.link) === JSON.stringify([["signed-copy-of", pdfId, "Report", true]]), JSON.stringify(copyBytes.link));
  const source = await page.evaluate(`${rt}.services.files.getCatalog(${JSON.stringify(pdfId)}).then((c) => ${rt}.services.reader.bytes(c.document)).then((b) => Array.from(b))`);
  const verdict = checkSignedCopy(Uint8Array.from(source), Uint8Array.from(copyBytes.bytes), sigsStored[0]);
  check("qpdf and poppler read the copy: the original in front, the mark drawn where it was placed", verdict.ok, verdict.why);
  await page.click(".reader-sign-done a");
  await page.waitForSelector('.reader-sign-banner[data-verified="true"]', { timeout: 60_000 });
  check("the copy says who signed it, checked", (await page.textContent(".reader-sign-banner")).startsWith("Signed by Ada Reader on "), await page.textContent(".reader-sign-banner"));
  check("the copy is titled for its source", (await page.textContent(".reader-title")) === "Signed — Report");
  await page.reload();
  await page.waitForSelector('.reader-sign-banner[data-verified="true"]', { timeout: 60_000 });
  check("and still after a reload", true);
  if (shots) await page.screenshot({ path: `${shots}/reader-signed.png` });

  // A refused export (a signature on a rotated page) makes no File.
  const rotatedId = await page.evaluate(`${rt}.services.files.create({ format: "reader", title: "Rotated" }).then((f) => f.id)`);
  await page.evaluate(`(async () => { await ${rt}.services.reader.attach(${JSON.stringify(rotatedId)}, { bytes: Uint8Array.from(${JSON.stringify(Array.from(rotatedPdf(textPdf({ pages: [["(Turned) Tj"]], title: "Rotated" }))))}), documentType: "pdf", mediaType: "application/pdf" }); })()`);
  await page.goto(`${origin}/reader/${encodeURIComponent(rotatedId)}`);
  await page.waitForSelector('.reader-pdf[data-pages="1"] .reader-pdf-page[data-drawn="true"] canvas');
  await page.click('.reader-tools button:has-text("Sign")');
  await page.fill('input[name="signer-name"]', "Ada Reader");
  await page.click('.reader-sign-panel button:has-text("Place on page 1")');
  await page.waitForSelector(".reader-sign-mark img");
  const before = await page.evaluate(`${rt}.services.files.list({}).then((l) => l.length)`);
  await page.click('.reader-sign-panel button:has-text("Export signed copy")');
  await page.waitForSelector(".reader-sign-panel .reader-error", { timeout: 60_000 });
  check("a signature on a rotated page is refused with its text", (await page.textContent(".reader-sign-panel .reader-error"))
    === "One of the signatures sits on a rotated page. Signing rotated pages is not supported yet — move it to an upright page.");
  check("and the refused export left no File", (await page.evaluate(`${rt}.services.files.list({}).then((l) => l.length)`)) === before);

  // A scan whose picture is JPEG 2000 draws it: pdf.js's decoder comes
  // from the application's own /pdfjs/ folder.
  const scanId = await page.evaluate(`${rt}.services.files.create({ format: "reader", title: "Scan" }).then((f) => f.id)`);
  await page.evaluate(`(async () => { await ${rt}.services.reader.attach(${JSON.stringify(scanId)}, { bytes: Uint8Array.from(${JSON.stringify(Array.from(jpxPdf()))}), documentType: "pdf", mediaType: "application/pdf" }); })()`);
  await page.goto(`${origin}/reader/${encodeURIComponent(scanId)}`);
  await page.waitForSelector('.reader-pdf[data-pages="1"] .reader-pdf-page[data-drawn="true"] canvas');
  const pixel = await page.$eval(".reader-pdf-page canvas", (c) => Array.from(c.getContext("2d").getImageData(Math.round(c.width * 400 / 612), Math.round(c.height * 392 / 792), 1, 1).data.slice(0, 3)));
  check("a JPEG 2000 picture is drawn", pixel.every((v, i) => Math.abs(v - GREEN[i]) <= 12), JSON.stringify(pixel));

  check("no remote address was ever asked for", remote.length === 0, remote.join(" "));
  check("no page errors or policy refusals", problems.length === 0, problems.join(" | "));
} catch (e) {
  check("run", false, String(e.stack ?? e));
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);
