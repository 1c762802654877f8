// The Reader in the real window (the automation copy through WebKitWebDriver,
// Xvfb), on the local test generation over the window's encrypted
// databases: a book opens in its sandboxed frame with its frame script
// loaded from the application, pages turn, a passage is highlighted, and a
// reload opens the same page with the highlight kept. The book is one
// epubcheck passes, and its first chapter shows the text written. A PDF is
// signed, the copy opens with its signature checked, over a reload too, and
// is what qpdf and poppler read. A scan's JPEG 2000 picture is drawn.
// Usage: node reader-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { sleep, startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";
import { GREEN, checkSignedCopy, epubcheck, jpxPdf, paragraphText, visibleText, writeBook } from "./reader-fixtures.mjs";
import { textPdf } from "../../engines/reader/tests/fixtures.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-reader-wd-");
const result = checker();
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

let s;
try {
  s = await startSession(driverBin, app, place.env);
  const sid = `/session/${s.id}`;
  await s.openLocalGeneration();
  const epub = writeBook({ remote: false });
  const invalid = epubcheck(epub);
  result.check("the book passes epubcheck", invalid.length === 0, invalid.join("\n"));
  const book = Buffer.from(epub).toString("base64");
  const id = await s.run(`
    const s = window.__fgEngines.localGeneration.services;
    const id = (await s.files.create({ title: "Herons", format: "reader" })).id;
    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    await s.reader.attach(id, { bytes, documentType: "epub", mediaType: "application/epub+zip" });
    return id;`, [book]);
  const state = () => s.exec(`const b = document.querySelector(".reader-book"); return b ? { chapter: +b.dataset.chapter, page: +b.dataset.page, pages: +b.dataset.pages, save: b.dataset.saveState } : null;`);
  const open = async () => {
    await s.go(`fgapp://localhost/reader/${encodeURIComponent(id)}`);
    await s.until(`const b = document.querySelector(".reader-book"); return b && b.dataset.pages ? true : null;`, "the book laid out", 90_000);
  };
  const atPage = (n) => s.until(`return document.querySelector(".reader-book")?.dataset.page === "${n}" ? true : null;`, `page ${n + 1}`);
  // Scripts inside the chapter frame, then back to the window's page.
  const inFrame = async (script, args = []) => {
    const frame = await s.find(".reader-frame");
    await s.wd("POST", `${sid}/frame`, { id: { [ELEMENT]: frame } });
    try {
      return await s.exec(script, args);
    } finally {
      await s.wd("POST", `${sid}/frame/parent`, {});
    }
  };

  await open();
  let b = await state();
  result.check("the book opens at its first page, paged", b.chapter === 0 && b.page === 0 && b.pages > 3, JSON.stringify(b));
  result.check("the frame runs the Reader's own script only, without an origin",
    (await inFrame(`return [origin, !!document.getElementById("fg-chapter").textContent, !document.querySelector("#fg-chapter script")];`)).join("|") === "null|true|true");
  const written = await inFrame(`return document.getElementById("fg-chapter").textContent;`);
  result.check("the first chapter shows the text written, in order",
    written === `Opening${paragraphText(1, 60).join("")}To the second chapter`, written.slice(0, 200));

  for (let i = 0; i < 2; i++) {
    await s.exec(`document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true })); return true;`);
    await atPage(i + 1);
  }
  const quote = await inFrame(`
    const text = ${visibleText};
    const q = (/Chapter 1 sentence \\d+ tells of the heron number \\d+/.exec(text.slice(200)) || [])[0];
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
      return q;
    }
    return null;`);
  result.check("the third page shows the chapter's text", typeof quote === "string", String(quote));
  await s.click('.reader-highlighter button[aria-label="Highlight yellow"]');
  await s.until(`return document.querySelector(".reader-book")?.dataset.saveState === "saved" && document.querySelector(".reader-highlighter") === null ? true : null;`, "the highlight saved");
  result.check("the passage is marked", (await inFrame(`return [...document.querySelectorAll("mark[data-fg-highlight]")].map((m) => m.textContent).join("");`)) === quote);
  // The position is written a moment after the page stops changing.
  let stored = null;
  for (let i = 0; i < 50 && stored?.page !== 2; i++) {
    await sleep(100);
    stored = await s.run(`const c = await window.__fgEngines.localGeneration.services.files.getCatalog(arguments[0]); return JSON.parse(c.document.position || "{}");`, [id]);
  }
  result.check("the place is stored as the File's position", stored?.chapterIndex === 0 && stored?.page === 2, JSON.stringify(stored));

  await open();
  await atPage(2);
  b = await state();
  result.check("a reload opens at the same page", b.chapter === 0 && b.page === 2, JSON.stringify(b));
  await sleep(300);
  result.check("the highlight is kept over the reload",
    (await inFrame(`return [...document.querySelectorAll("mark[data-fg-highlight]")].map((m) => m.textContent).join("");`)) === quote);

  // "Ask Oru about this page" hands the page's text to a new conversation's
  // composer, under a line naming where it is from.
  const shown = (await inFrame(`return ${visibleText};`)).replace(/\s+/g, " ").trim();
  await s.until(`return document.querySelector(".reader-tools .reader-ask:not([disabled])") ? true : null;`, "the ask button offered");
  await s.click(".reader-tools .reader-ask");
  const asked = await s.until(`const t = document.querySelector('textarea[name="message"]'); return location.pathname === "/oru" && t && t.value ? t.value : null;`, "Oru's composer with the page", 30_000);
  // The frame's visible text nodes hold the page's text and, where a node
  // runs over the page's edge, more: both ends of the draft are in it.
  const intro = `About chapter 1, page 3 of \u201cHerons\u201d:\n\n> `;
  const body = asked.startsWith(intro) ? asked.slice(intro.length).trim() : "";
  result.check("the page's text waits in Oru's composer, with where it is from",
    body.length > 200 && shown.includes(body.slice(0, 60)) && shown.includes(body.slice(-60)),
    JSON.stringify([asked.slice(0, 160), asked.slice(-80), shown.length]));

  // A scan whose picture is JPEG 2000: pdf.js's decoder comes from the
  // application's own /pdfjs/ folder, through the window's scheme.
  const scanId = await s.run(`
    const s = window.__fgEngines.localGeneration.services;
    const id = (await s.files.create({ title: "Scan", format: "reader" })).id;
    await s.reader.attach(id, { bytes: Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0)), documentType: "pdf", mediaType: "application/pdf" });
    return id;`, [Buffer.from(jpxPdf()).toString("base64")]);
  await s.go(`fgapp://localhost/reader/${encodeURIComponent(scanId)}`);
  await s.until(`return document.querySelector('.reader-pdf[data-pages="1"] .reader-pdf-page[data-drawn="true"] canvas') ? true : null;`, "the scan drawn", 90_000);
  const pixel = await s.exec(`const c = document.querySelector(".reader-pdf-page canvas"); return Array.from(c.getContext("2d").getImageData(Math.round(c.width * 400 / 612), Math.round(c.height * 392 / 792), 1, 1).data.slice(0, 3));`);
  result.check("a JPEG 2000 picture is drawn", pixel.every((v, i) => Math.abs(v - GREEN[i]) <= 12), JSON.stringify(pixel));

  // Signing a PDF in the window.
  const pdf = Buffer.from(textPdf({ pages: [["(A contract) Tj"], ["(Sign below) Tj"]], title: "Contract" })).toString("base64");
  const pdfId = await s.run(`
    const s = window.__fgEngines.localGeneration.services;
    const id = (await s.files.create({ title: "Contract", format: "reader" })).id;
    await s.reader.attach(id, { bytes: Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0)), documentType: "pdf", mediaType: "application/pdf" });
    return id;`, [pdf]);
  await s.go(`fgapp://localhost/reader/${encodeURIComponent(pdfId)}`);
  await s.until(`return document.querySelector('.reader-pdf[data-pages="2"] .reader-pdf-page[data-drawn="true"] canvas') ? true : null;`, "the PDF drawn", 90_000);
  await s.click(".reader-tools button:nth-of-type(3)");
  await s.until(`return document.querySelector('input[name="signer-name"]') ? true : null;`, "the signing panel");
  await s.exec(`const i = document.querySelector('input[name="signer-name"]'); i.value = "Grace Window"; i.dispatchEvent(new InputEvent("input", { bubbles: true })); return true;`);
  await s.click(".reader-sign-panel .reader-primary");
  await s.until(`return document.querySelector(".reader-sign-mark img") ? true : null;`, "the mark drawn");
  await s.until(`return document.querySelector(".reader-sign-panel .reader-primary:last-of-type:not([disabled])") ? true : null;`, "export offered");
  await s.exec(`[...document.querySelectorAll(".reader-sign-panel button")].find((b) => b.textContent === "Export signed copy").click(); return true;`);
  await s.until(`return document.querySelector(".reader-sign-done a, .reader-sign-panel .reader-error") ? true : null;`, "the export done", 90_000);
  const done = await s.exec(`return document.querySelector(".reader-sign-done")?.textContent ?? document.querySelector(".reader-sign-panel .reader-error")?.textContent;`);
  result.check("the window makes the signed copy", done.startsWith("Signed copy created: Signed — Contract"), done);
  const made = await s.run(`
    const s = window.__fgEngines.localGeneration.services;
    const source = await s.files.getCatalog(arguments[0]);
    const copy = (await s.files.list({ format: "reader" })).find((f) => f.title === "Signed — Contract");
    const mark = (await s.reader.annotations(arguments[0])).find((a) => a.kind === "signature").data;
    const b64 = (u) => { let t = ""; for (const x of u) t += String.fromCharCode(x); return btoa(t); };
    return { id: copy.id, mark, source: b64(await s.reader.bytes(source.document)), copy: b64(await s.reader.bytes(copy.document)) };`, [pdfId]);
  result.check("the source's signature is locked", made.mark.locked === true, JSON.stringify(made.mark));
  const verdict = checkSignedCopy(new Uint8Array(Buffer.from(made.source, "base64")), new Uint8Array(Buffer.from(made.copy, "base64")), made.mark);
  result.check("qpdf and poppler read the window's copy, its mark drawn", verdict.ok, verdict.why);
  await s.exec(`document.querySelector(".reader-sign-done a").click(); return true;`);
  const banner = `const b = document.querySelector(".reader-sign-banner"); return b ? [b.dataset.verified, b.textContent] : null;`;
  let seen = await s.until(banner, "the copy's signature checked", 90_000);
  result.check("the copy opens with its signature checked", seen[0] === "true" && seen[1].startsWith("Signed by Grace Window on "), JSON.stringify(seen));
  await s.go(`fgapp://localhost/reader/${encodeURIComponent(made.id)}`);
  seen = await s.until(banner, "the copy's signature after a reload", 90_000);
  result.check("and again after a reload", seen[0] === "true", JSON.stringify(seen));
} catch (e) {
  result.check("run", false, String(e.stack ?? e));
} finally {
  await s?.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
