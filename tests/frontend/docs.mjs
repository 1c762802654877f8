// Docs end to end in Debian's Chromium, on the local test generation and
// under the application's own content security policy: a Doc made from
// "New file", text typed with a heading and formats, its title, all kept
// over a reload and stored as the envelope; page setup (A4 landscape) and
// manual page breaks printed through the browser's frame to PDFs whose
// pages pdfinfo counts and measures and whose text pdftotext reads back;
// a paragraph cut between its lines at a page's end, on screen and in print;
// find and replace, the outline; content of an unknown JSON form opened
// read-only and left as it was; a Doc stored as HTML saved as the envelope;
// an image chosen from a file goes in through the image engine with the
// type its bytes have and stays over a reload, a decompression bomb is
// refused with the engine's reason.
// Usage: node docs.mjs <dist> <web-dir> <repo>
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist } from "./chromium.mjs";
import { newFileFromDesk, openLocalGeneration, storedContent, watchProblems } from "./file-screens.mjs";
import { pngOf } from "../../engines/image/tests/fixtures.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir);
const result = checks();
const check = result.check;
const problems = [];
const rt = "window.__fgEngines.localGeneration";
const work = mkdtempSync(join(tmpdir(), "fg-docs-"));

// The blocks' texts; the empty paragraph the editor keeps at the end (to
// type after a table or a break) is left out.
const editorText = (page) => page.$eval(".fg-docs-editor .tiptap", (e) => [...e.children].filter((c) => !/^fg-page-/.test(c.className))
  .map((c) => c.textContent).join("|").replace(/\|$/, ""));
async function openDoc(page, id) {
  await page.goto(`${origin}/docs/${id}`);
  await page.waitForSelector(`.docs-screen[data-doc-id="${id}"] .fg-docs-editor .tiptap`);
}
const saved = (page) => page.waitForSelector('.docs-screen[data-save-state="saved"]');
async function edited(page) {
  await page.waitForSelector('.docs-screen:not([data-save-state="saved"])').catch(() => undefined);
  await saved(page);
}

// Print, catching the document the hidden frame is given, then the same
// document printed to PDF by Chromium as the frame would be.
async function printToPdf(page, name) {
  await page.evaluate(() => {
    window.__printed = null;
    const seen = new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) {
        if (n instanceof HTMLIFrameElement && n.title === "Print document") {
          n.contentWindow.print = () => { window.__printed = n.contentDocument.documentElement.outerHTML; };
        }
      }
    });
    seen.observe(document.body, { childList: true });
  });
  await page.click("button[data-print]");
  await page.waitForFunction(() => window.__printed !== null);
  const html = await page.evaluate(() => window.__printed);
  const gone = await page.waitForFunction(() => !document.querySelector('iframe[title="Print document"]')).then(() => true, () => false);
  const sheet = await chromium.browser.newPage();
  await sheet.setContent(html);
  const file = join(work, `${name}.pdf`);
  writeFileSync(file, await sheet.pdf({ preferCSSPageSize: true, printBackground: true }));
  await sheet.close();
  const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
  const pages = Number(/Pages:\s+(\d+)/.exec(info)?.[1]);
  const [, w, h] = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info) ?? [];
  const text = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
  return { pages, width: Number(w), height: Number(h), text, frameRemoved: gone, html };
}

try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  watchProblems(page, problems);
  await openLocalGeneration(page, origin);

  // "New file" offers a Doc once its screen exists.
  const id = await newFileFromDesk(page, origin, "docs", "/docs/");
  await page.waitForSelector(".docs-screen[data-status=ready] .fg-docs-editor .tiptap");
  check("a new Doc is one page", (await page.getAttribute(".docs-screen", "data-pages")) === "1");

  // Typed text, a heading and a bold word, kept over a reload.
  await page.click(".fg-docs-editor .tiptap");
  await page.selectOption('select[aria-label="Style"]', "1");
  await page.keyboard.type("Quarterly plan");
  await page.keyboard.press("Enter");
  await page.keyboard.type("Ship the ");
  // Pressing a toolbar button leaves the focus in the document, so a key
  // typed right after the press is not lost to the button.
  await page.locator('button[aria-label="Bold"]').scrollIntoViewIfNeeded();
  const bold = await page.locator('button[aria-label="Bold"]').boundingBox();
  await page.mouse.move(bold.x + bold.width / 2, bold.y + bold.height / 2);
  await page.mouse.down();
  check("a press on a toolbar button leaves the focus in the document",
    await page.evaluate(() => !!document.activeElement?.closest(".fg-docs-editor")), await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80)));
  await page.mouse.up();
  await page.keyboard.type("first");
  await page.click('button[aria-label="Bold"]');
  await page.keyboard.type(" draft.");
  await edited(page);
  await page.fill(".docs-title", "Plan");
  await page.press(".docs-title", "Enter");
  await page.waitForFunction((x) => window.__fgEngines.localGeneration.services.files.open(x).then((f) => f.file.title === "Plan"), id);
  await page.reload();
  await page.waitForSelector(".docs-screen[data-status=ready] .fg-docs-editor .tiptap h1");
  check("the text is kept over a reload", (await editorText(page)) === "Quarterly plan|Ship the first draft.", await editorText(page));
  check("and its formats", (await page.textContent(".fg-docs-editor .tiptap strong")) === "first");
  check("the title is kept", (await page.inputValue(".docs-title")) === "Plan");
  const envelope = JSON.parse(await storedContent(page, id));
  check("the Doc is stored as the envelope", envelope.type === "docs-envelope" && envelope.doc.type === "doc" && envelope.pageSetup.pageSize === "letter",
    JSON.stringify(envelope).slice(0, 200));

  // The outline and find and replace.
  await page.click('.docs-header button:has-text("Outline")');
  check("the outline lists the heading", (await page.textContent(".docs-outline li")) === "Quarterly plan");
  await page.click('.docs-header button:has-text("Outline")');
  await page.click(".fg-docs-editor .tiptap p");
  await page.keyboard.press("Control+f");
  await page.waitForSelector(".docs-find");
  await page.fill('.docs-find input[aria-label="Find"]', "zzz");
  check("no match says so", (await page.textContent("[data-find-count]")) === "No results");
  await page.fill('.docs-find input[aria-label="Find"]', "dr");
  check("a match is counted", (await page.textContent("[data-find-count]")) === "1 of 1", await page.textContent("[data-find-count]"));
  await page.fill('.docs-find input[aria-label="Replace with"]', "final dr");
  await page.click('.docs-find button:has-text("Replace all")');
  check("replace all changes the text", (await editorText(page)) === "Quarterly plan|Ship the first final draft.", await editorText(page));
  await page.click('.docs-find button:has-text("Close")');

  // A4 landscape, two manual page breaks and an empty last part: two pages.
  await page.click('.docs-header button:has-text("Page setup")');
  await page.selectOption('select[name="page-size"]', "a4");
  await page.check('input[name="orientation"][value="landscape"]');
  await page.fill('input[name="marginTop"]', "0.2");
  check("a margin off the scale is refused as typed", (await page.textContent(".docs-field-error")) === "Margins are inches from 0.25 to 3."
    && await page.isDisabled('.docs-dialog button[type="submit"]'));
  await page.fill('input[name="marginTop"]', "0.5");
  await page.fill('input[name="header-text"]', "Ferngrove plan");
  await page.selectOption('select[name="page-numbers"]', "pageOfTotal");
  await page.click('.docs-dialog button[type="submit"]');
  check("the page is A4 landscape wide", (await page.$eval(".fg-docs-editor", (e) => e.getBoundingClientRect().width)) === 1123);
  await page.click(".fg-docs-editor .tiptap p");
  await page.keyboard.press("End");
  await page.keyboard.press("Control+Enter");
  await page.keyboard.type("Second page");
  await page.keyboard.press("Control+Enter");
  await page.waitForFunction(() => document.querySelector(".docs-screen").dataset.pages === "3");
  const footers = await page.$$eval(".fg-page-footer", (f) => f.map((x) => x.textContent));
  check("each page's footer numbers it", footers.join("|") === "Page 1 of 3|Page 2 of 3|Page 3 of 3", footers.join("|"));
  await edited(page);
  const two = await printToPdf(page, "two-breaks");
  check("two breaks and an empty last part print two pages", two.pages === 2, String(two.pages));
  check("on A4 landscape", Math.abs(two.width - 842) < 1 && Math.abs(two.height - 595) < 1, `${two.width} x ${two.height}`);
  check("the frame is removed after printing", two.frameRemoved);
  await page.click(".fg-docs-editor .tiptap > p:last-of-type");
  await page.keyboard.type("Third page");
  const three = await printToPdf(page, "three");
  check("two breaks with text after them print three pages", three.pages === 3, String(three.pages));
  const pagesText = three.text.split("\f").map((t) => t.replace(/\s+/g, " ").trim());
  check("each page's text is read back from the PDF", /Quarterly plan/.test(pagesText[0]) && /final draft/.test(pagesText[0])
    && /Second page/.test(pagesText[1]) && /Third page/.test(pagesText[2]) && !/Second page/.test(pagesText[0]), JSON.stringify(pagesText));
  check("with the header and the page numbers", /Ferngrove plan/.test(pagesText[1]) && /Page 2 of 3/.test(pagesText[1]), JSON.stringify(pagesText[1]));
  await edited(page);
  await page.reload();
  await page.waitForSelector(".docs-screen[data-status=ready] .fg-docs-editor .tiptap");
  await page.waitForFunction(() => document.querySelector(".docs-screen").dataset.pages === "3");
  const setup = JSON.parse(await storedContent(page, id)).pageSetup;
  check("the page setup is kept", setup.pageSize === "a4" && setup.orientation === "landscape" && setup.marginTop === 0.5 && setup.headerText === "Ferngrove plan",
    JSON.stringify(setup));

  // A paragraph that meets the page's end goes on over it between two of
  // its lines, on screen and in print, and stays one paragraph.
  const filler = Array.from({ length: 24 }, (_, i) => `<p>Line ${i + 1}</p>`).join("");
  const longText = `Opening words ${Array.from({ length: 200 }, (_, i) => `word${i + 1}`).join(" ")} Closing words`;
  const long = await page.evaluate(`${rt}.services.files.create({ title: "Long read", content: ${JSON.stringify(filler + `<p>${longText}</p>`)}, format: "docs" }).then((f) => f.id)`);
  await openDoc(page, long);
  await page.waitForFunction(() => document.querySelector(".docs-screen").dataset.pages === "2");
  const cutIn = () => page.evaluate(() => {
    const p = document.querySelector(".fg-docs-editor .tiptap > p:has(> .fg-page-break)");
    if (!p) return null;
    const range = document.createRange();
    range.setStart(p, 0);
    range.setEndBefore(p.querySelector(":scope > .fg-page-break"));
    const before = range.toString();
    return { before, after: p.textContent.slice(before.length + p.querySelector(":scope > .fg-page-break").textContent.length) };
  });
  const cut = await cutIn();
  check("a paragraph over the page's end is cut between its lines", !!cut && cut.before.startsWith("Opening words") && cut.after.endsWith("Closing words")
    && cut.before.length > 100 && cut.after.length > 100, JSON.stringify(cut));
  await page.click(".fg-docs-editor .tiptap > p:last-of-type");
  await page.keyboard.press("Control+End");
  await page.keyboard.type(" at last");
  await edited(page);
  const longStored = JSON.parse(await storedContent(page, long)).doc.content;
  check("and is kept as one paragraph", longStored.length === 25 && longStored[24].content[0].text === `${longText} at last`, JSON.stringify(longStored.slice(24)).slice(0, 200));
  const longPdf = await printToPdf(page, "long");
  const longPages = longPdf.text.split("\f").map((t) => t.replace(/\s+/g, " ").trim());
  const words = (t) => t.split(/\s+/).filter(Boolean);
  const lastHere = words(cut.before).at(-1);
  const firstThere = words(cut.after)[0];
  const on = (i, w) => words(longPages[i]).includes(w);
  check("printed, its lines are on the pages they were on screen", longPdf.pages === 2 && on(0, "Opening") && on(0, lastHere) && !on(0, firstThere)
    && on(1, firstThere) && !on(1, lastHere) && longPages[1].includes("Closing words at last"), JSON.stringify([lastHere, firstThere, longPages.map((t) => [t.slice(0, 60), t.slice(-60)])]));

  // A JSON object of no form this editor reads: read-only, never overwritten.
  const oddContent = JSON.stringify({ type: "docs-envelope-v3", body: { blocks: ["kept"] } });
  const odd = await page.evaluate(`${rt}.services.files.create({ title: "Odd", content: ${JSON.stringify(oddContent)}, format: "docs" }).then((f) => f.id)`);
  await openDoc(page, odd);
  await page.waitForSelector(".docs-protected");
  check("unreadable content opens read-only with the reason", (await page.textContent(".docs-protected")).startsWith("This document's stored content couldn't be loaded safely, so editing is disabled to protect it."));
  check("the editor does not take typing", (await page.getAttribute(".fg-docs-editor .tiptap", "contenteditable")) === "false");
  await page.click(".fg-docs-editor .tiptap");
  await page.keyboard.type("overwrite");
  await page.waitForTimeout(700);
  check("and the stored content is left as it was", (await storedContent(page, odd)) === oddContent);

  // A Doc stored as HTML opens, and its first save writes the envelope.
  const html = await page.evaluate(`${rt}.services.files.create({ title: "Imported", content: "<h2>From HTML</h2><p>Body</p>", format: "docs" }).then((f) => f.id)`);
  await openDoc(page, html);
  check("HTML content opens as the document", (await editorText(page)) === "From HTML|Body", await editorText(page));
  await page.click(".fg-docs-editor .tiptap p");
  await page.keyboard.press("End");
  await page.keyboard.type(" text");
  await edited(page);
  const after = JSON.parse(await storedContent(page, html));
  check("and is saved as the envelope", after.type === "docs-envelope" && after.doc.content[1].content[0].text === "Body text", JSON.stringify(after).slice(0, 200));

  // Images: a PNG named as a JPEG goes in as the PNG it is; a bomb does not.
  const pictured = await page.evaluate(`${rt}.services.files.create({ title: "Pictured", content: "<p>Chart below</p>", format: "docs" }).then((f) => f.id)`);
  await openDoc(page, pictured);
  execFileSync("/usr/bin/convert", ["-size", "64x48", "gradient:teal-gold", join(work, "chart.png")]);
  const chart = readFileSync(join(work, "chart.png"));
  await page.click(".fg-docs-editor .tiptap p");
  await page.keyboard.press("End");
  await page.setInputFiles("input[data-docs-image]", { name: "chart.jpg", mimeType: "image/jpeg", buffer: chart });
  await page.waitForSelector('.fg-docs-editor .tiptap img[alt="chart"]');
  await edited(page);
  await page.reload();
  await page.waitForSelector('.docs-screen[data-status=ready] .fg-docs-editor .tiptap img[alt="chart"]');
  const img = await page.$eval('.fg-docs-editor .tiptap img[alt="chart"]', async (e) => {
    await e.decode();
    return { src: e.getAttribute("src"), width: e.naturalWidth, height: e.naturalHeight };
  });
  check("the image is kept over a reload, typed by its bytes and shown", img.src === `data:image/png;base64,${chart.toString("base64")}` && img.width === 64 && img.height === 48,
    `${img.src.slice(0, 40)} ${img.width}x${img.height}`);
  check("and stored in the envelope", JSON.stringify(JSON.parse(await storedContent(page, pictured)).doc).includes(`"src":"data:image/png;base64,`));
  await page.setInputFiles("input[data-docs-image]", { name: "huge.png", mimeType: "image/png", buffer: Buffer.from(pngOf(60000, 60000)) });
  await page.waitForSelector("[data-docs-image-error]");
  const refusal = await page.textContent("[data-docs-image-error]");
  check("a decompression bomb is refused with the engine's reason",
    refusal === "Image could not be inserted: The image is too large: 60000 × 60000 pixels (at most 40000000 pixels)", refusal);
  check("and nothing is added", (await page.$$(".fg-docs-editor .tiptap img")).length === 1);

  check("no page errors and nothing refused by the policy", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("run", false, `${e.stack ?? e}\n${problems.join("\n")}`);
} finally {
  await chromium.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
process.exit(result.failures ? 1 : 0);
