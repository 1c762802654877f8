// DOCX in and out of a Doc in Debian's Chromium, checked by independent
// readers: "Download as DOCX" of an A4-landscape Doc with a header, page
// numbers and two manual breaks is read by python-docx (size, orientation,
// margins, breaks, header, page fields) and converted by LibreOffice to a
// PDF of three pages; "Open DOCX…" reads a python-docx-made and a
// LibreOffice-made file with their page breaks, and only an untitled Doc
// takes the file's title.
// Usage: node docs-docx.mjs <dist> <web-dir> <repo>
import { execFile as execFileCb, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist, useLocalGeneration } from "./chromium.mjs";

const execFile = promisify(execFileCb);
const [dist, webDir, repo] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir, { acceptDownloads: true });
const result = checks();
const check = result.check;
const problems = [];
const rt = "window.__fgEngines.localGeneration";
const work = mkdtempSync(join(tmpdir(), "fg-docs-docx-"));
const PY = "/usr/bin/python3";

// LibreOffice, each call with a profile of its own so two may run at once.
const soffice = (args, name) => execFile("soffice", [`-env:UserInstallation=file://${join(work, `lo-${name}`)}`, "--headless", "--norestore", ...args],
  { cwd: work, timeout: 180_000 });

const para = (text) => ({ type: "paragraph", content: [{ type: "text", text }] });
const envelope = JSON.stringify({
  type: "docs-envelope",
  doc: { type: "doc", content: [
    { type: "heading", attrs: { level: 1 }, content: [{ type: "text", text: "Quarterly report" }] },
    { type: "paragraph", content: [{ type: "text", text: "Bold start", marks: [{ type: "bold" }] }, { type: "text", text: " and more." }] },
    { type: "bulletList", content: [{ type: "listItem", content: [para("First point")] }, { type: "listItem", content: [para("Second point")] }] },
    { type: "pageBreak" },
    para("Second page text"),
    { type: "table", content: [1, 2].map((r) => ({ type: "tableRow", content: [1, 2].map((c) => ({ type: "tableCell", content: [para(`r${r}c${c}`)] })) })) },
    { type: "pageBreak" },
    para("Third page text"),
  ] },
  pageSetup: { pageSize: "a4", orientation: "landscape", marginTop: 0.5, marginLeft: 0.75, headerText: "Ferngrove report", pageNumFormat: "pageOfTotal" },
});

// The blocks, with the empty paragraph the editor keeps at the end left out.
const editorBlocks = (page) => page.$$eval(".fg-docs-editor .tiptap > *", (els) => els.filter((e) => !/^fg-page-/.test(e.className))
  .map((e) => (e.classList.contains("fg-manual-page-break") ? "<break>" : e.textContent)).filter((t, i, all) => t !== "" || i < all.length - 1));

try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) problems.push(`policy: ${m.text()}`); });
  await useLocalGeneration(page, origin);
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");

  // The files made by the other writers, while the export is made.
  const pyMade = join(work, "python made.docx");
  execFileSync(PY, ["-c", `
import docx, sys
d = docx.Document()
d.add_heading("From python", 1)
d.add_paragraph("Before the break")
d.add_page_break()
d.add_paragraph("After the break")
d.save(sys.argv[1])`, pyMade]);
  writeFileSync(join(work, "office.html"), "<html><body><h1>From LibreOffice</h1><p>Page one</p><p style=\"page-break-before: always\">Page two</p></body></html>");
  const loMade = soffice(["--convert-to", "docx:MS Word 2007 XML", "--outdir", join(work, "lo-out"), join(work, "office.html")], "make");

  const title = "Résumé 東京 2024: notes?";
  const id = await page.evaluate(`${rt}.services.files.create({ title: ${JSON.stringify(title)}, content: ${JSON.stringify(envelope)}, format: "docs" }).then((f) => f.id)`);
  await page.goto(`${origin}/docs/${id}`);
  await page.waitForSelector(".docs-screen[data-status=ready] .fg-docs-editor .tiptap");
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("button[data-export-docx]")]);
  check("the file is named by the title's letters and digits", download.suggestedFilename() === "Résumé 東京 2024 notes.docx", download.suggestedFilename());
  const exported = join(work, "exported.docx");
  await download.saveAs(exported);

  const read = JSON.parse(execFileSync(PY, ["-c", `
import docx, json, sys
d = docx.Document(sys.argv[1])
s = d.sections[0]
body = d.element.body.xml
footer = s.footer._element.xml
print(json.dumps({
  "width": s.page_width.inches, "height": s.page_height.inches, "landscape": s.orientation == docx.enum.section.WD_ORIENT.LANDSCAPE,
  "top": s.top_margin.inches, "left": s.left_margin.inches, "bottom": s.bottom_margin.inches,
  "breaks": body.count('w:type="page"'),
  "header": "".join(p.text for p in s.header.paragraphs),
  "fields": [f for f in ("PAGE", "NUMPAGES") if f in footer],
  "text": [p.text for p in d.paragraphs if p.text],
  "heading": [p.text for p in d.paragraphs if p.style.name == "Heading 1"],
  "cells": [c.text for t in d.tables for r in t.rows for c in r.cells],
}))`, exported], { encoding: "utf8" }));
  check("python-docx reads A4 landscape", Math.abs(read.width - 11.69) < 0.01 && Math.abs(read.height - 8.27) < 0.01 && read.landscape, JSON.stringify(read));
  check("and the margins", read.top === 0.5 && read.left === 0.75 && read.bottom === 1, JSON.stringify(read));
  check("and both manual breaks", read.breaks === 2, String(read.breaks));
  check("and the header and the page number fields", read.header === "Ferngrove report" && read.fields.join() === "PAGE,NUMPAGES", JSON.stringify(read));
  check("and the text, heading and table", read.heading.join() === "Quarterly report" && read.text.includes("Bold start and more.")
    && read.text.includes("Third page text") && read.cells.join() === "r1c1,r1c2,r2c1,r2c2", JSON.stringify(read));

  await Promise.all([soffice(["--convert-to", "pdf", "--outdir", join(work, "pdf"), exported], "pdf"), loMade]);
  const pdf = join(work, "pdf", "exported.pdf");
  const info = execFileSync("pdfinfo", [pdf], { encoding: "utf8" });
  check("LibreOffice makes three pages of it", /Pages:\s+3\b/.test(info), info);
  check("in A4 landscape", /Page size:\s+841\.[89]\d* x 595\.[23]\d* pts/.test(info), info);
  const text = execFileSync("pdftotext", [pdf, "-"], { encoding: "utf8" }).split("\f").map((t) => t.replace(/\s+/g, " ").trim());
  check("with the numbers in the footers", /Page 2 of 3/.test(text[1]) && /Second page text/.test(text[1]) && /Third page text/.test(text[2]), JSON.stringify(text));

  // Open DOCX…: an untitled Doc takes the file's name as its title.
  const fresh = await page.evaluate(`${rt}.services.files.create({ title: "Untitled Doc", content: "", format: "docs" }).then((f) => f.id)`);
  await page.goto(`${origin}/docs/${fresh}`);
  await page.waitForSelector(".docs-screen[data-status=ready] .fg-docs-editor .tiptap");
  await page.setInputFiles("[data-docx-input]", pyMade);
  await page.waitForFunction(() => document.querySelector(".fg-docs-editor .tiptap h1")?.textContent === "From python");
  check("a python-docx file opens with its page break", (await editorBlocks(page)).join("|") === "From python|Before the break|<break>|After the break",
    (await editorBlocks(page)).join("|"));
  await page.waitForFunction(() => document.querySelector(".docs-title").value === "python made");
  await page.waitForSelector('.docs-screen[data-save-state="saved"]');
  const kept = JSON.parse(await page.evaluate(`${rt}.services.files.open(${JSON.stringify(fresh)}).then((f) => f.file.content)`));
  check("and is saved with it", kept.doc.content.some((b) => b.type === "pageBreak"));
  check("the untitled Doc takes the file's title", (await page.evaluate(`${rt}.services.files.open(${JSON.stringify(fresh)}).then((f) => f.file.title)`)) === "python made");

  // A titled Doc keeps its title.
  const named = await page.evaluate(`${rt}.services.files.create({ title: "Board notes", content: "", format: "docs" }).then((f) => f.id)`);
  await page.goto(`${origin}/docs/${named}`);
  await page.waitForSelector(".docs-screen[data-status=ready] .fg-docs-editor .tiptap");
  await page.setInputFiles("[data-docx-input]", join(work, "lo-out", "office.docx"));
  await page.waitForFunction(() => document.querySelector(".fg-docs-editor .tiptap h1")?.textContent === "From LibreOffice");
  check("a LibreOffice file opens with its page break", (await editorBlocks(page)).join("|") === "From LibreOffice|Page one|<break>|Page two", (await editorBlocks(page)).join("|"));
  await page.waitForSelector('.docs-screen[data-save-state="saved"]');
  check("a titled Doc keeps its title", (await page.inputValue(".docs-title")) === "Board notes");

  await page.setInputFiles("[data-docx-input]", { name: "broken.docx", mimeType: "application/octet-stream", buffer: Buffer.from("not a zip") });
  await page.waitForSelector("[data-docx-error]");
  check("a file that is no DOCX is refused and the text kept", (await page.textContent("[data-docx-error]")) === "Couldn't open this DOCX file."
    && (await editorBlocks(page)).join("|") === "From LibreOffice|Page one|<break>|Page two", `${await page.textContent("[data-docx-error]")} ${(await editorBlocks(page)).join("|")}`);

  check("no page errors and nothing refused by the policy", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("run", false, `${e.stack ?? e}\n${problems.join("\n")}`);
} finally {
  await chromium.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
process.exit(result.failures ? 1 : 0);
