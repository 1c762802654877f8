// A book for the Reader's suites: an EPUB (zip with the mimetype stored
// first) of two chapters long enough to page, a stylesheet, a local image,
// and what a hostile book carries: a script, an inline handler, a form and
// remote images and a stylesheet that would tell someone the book was
// opened. Without the remote pieces, which no valid book may hold, it
// passes epubcheck.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateRawSync, crc32 } from "node:zlib";

const enc = new TextEncoder();
const le = (n, bytes) => Array.from({ length: bytes }, (_, i) => (n >>> (8 * i)) & 0xff);

export function writeZip(files) {
  const parts = [];
  const central = [];
  for (const [name, content] of files) {
    const data = typeof content === "string" ? enc.encode(content) : content;
    const stored = name === "mimetype";
    const body = stored ? data : deflateRawSync(data);
    const nameBytes = enc.encode(name);
    const offset = parts.length;
    const head = [...le(stored ? 0 : 8, 2), ...le(0, 4), ...le(crc32(data), 4), ...le(body.length, 4), ...le(data.length, 4), ...le(nameBytes.length, 2), ...le(0, 2)];
    parts.push(...le(0x04034b50, 4), ...le(20, 2), ...le(0, 2), ...head, ...nameBytes, ...body);
    central.push(...le(0x02014b50, 4), ...le(20, 2), ...le(20, 2), ...le(0, 2), ...head, ...le(0, 2), ...le(0, 2), ...le(0, 2), ...le(0, 4), ...le(offset, 4), ...nameBytes);
  }
  const cd = parts.length;
  return Uint8Array.from([...parts, ...central, ...le(0x06054b50, 4), ...le(0, 4), ...le(files.length, 2), ...le(files.length, 2),
    ...le(central.length, 4), ...le(cd, 4), ...le(0, 2)]);
}

export const TRACKER = "tracker.invalid";
// A 1×1 PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");

// Sentences that never repeat, so a place in the book has one text.
export const sentence = (chapter, n) => `Chapter ${chapter} sentence ${n} tells of the heron number ${n * 7 + chapter} by the quiet water.`;

// The text of a chapter's `count` paragraphs, as the page holds it.
export const paragraphText = (chapter, count) =>
  Array.from({ length: count }, (_, i) => [0, 1, 2].map((k) => sentence(chapter, i * 3 + k)).join(" "));

export function writeBook({ remote = true } = {}) {
  const paragraphs = (chapter, count) => paragraphText(chapter, count).map((p) => `<p>${p}</p>`).join("");
  const page = (title, body) =>
    `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>${title}</title>` +
    `<link rel="stylesheet" type="text/css" href="../styles/book.css"/></head><body>${body}</body></html>`;
  const one = page("Opening", `<h1 id="start">Opening</h1>` +
    `<script>parent.postMessage({ type: "fg-reader-frame", op: "link", href: "#chapter:1" }, "*")</script>` +
    (remote ? `<img src="https://${TRACKER}/pixel.gif" alt="tracker"/>` : "") +
    `<img src="../images/dot.png" alt="dot" onerror="parent.postMessage('ran', '*')"/>` +
    `<form action="https://${TRACKER}/submit"><input name="q"/></form>` +
    paragraphs(1, 60) + `<p><a href="two.xhtml#later">To the second chapter</a></p>`);
  const two = page("Second", `<h1>Second</h1>` + paragraphs(2, 20) + `<h2 id="later">Later</h2>` + paragraphs(3, 10));
  const opf = `<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">` +
    `<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="uid">urn:uuid:2d7c9e40-5a1b-4c3d-8e6f-7a8b9c0d1e2f</dc:identifier><dc:title>Herons</dc:title>` +
    `<dc:creator>Ann Writer</dc:creator><dc:language>en</dc:language><meta property="dcterms:modified">2024-01-02T03:04:05Z</meta></metadata><manifest>` +
    `<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>` +
    `<item id="one" href="text/one.xhtml" media-type="application/xhtml+xml" properties="scripted${remote ? " remote-resources" : ""}"/>` +
    `<item id="two" href="text/two.xhtml" media-type="application/xhtml+xml"/>` +
    `<item id="css" href="styles/book.css" media-type="text/css"${remote ? ` properties="remote-resources"` : ""}/><item id="dot" href="images/dot.png" media-type="image/png"/>` +
    `</manifest><spine><itemref idref="one"/><itemref idref="two"/></spine></package>`;
  const nav = `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body>` +
    `<nav epub:type="toc"><ol><li><a href="text/one.xhtml">Opening</a></li><li><a href="text/two.xhtml">Second</a><ol><li><a href="text/two.xhtml#later">Later</a></li></ol></li></ol></nav></body></html>`;
  return writeZip([
    ["mimetype", "application/epub+zip"],
    ["META-INF/container.xml", `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`],
    ["OEBPS/content.opf", opf],
    ["OEBPS/nav.xhtml", nav],
    ["OEBPS/text/one.xhtml", one],
    ["OEBPS/text/two.xhtml", two],
    ["OEBPS/styles/book.css", remote
      ? `@import url("https://${TRACKER}/more.css"); h1 { letter-spacing: 0.02em; } p { margin: 0 0 0.8em; background-image: url(https://${TRACKER}/bg.png); }`
      : `h1 { letter-spacing: 0.02em; } p { margin: 0 0 0.8em; }`],
    ["OEBPS/images/dot.png", new Uint8Array(PNG)],
  ]);
}

// epubcheck's errors and warnings for a book: none for a valid one. Run
// through java: the packaged command is the jar itself, which only runs
// where binfmt is set up for jars.
export const epubcheck = (bytes) => inTemp((dir) => {
  writeFileSync(join(dir, "book.epub"), bytes);
  const run = spawnSync("java", ["-jar", "/usr/share/java/epubcheck.jar", "-q", join(dir, "book.epub")], { encoding: "utf8" });
  if (run.error) return [String(run.error)];
  const found = `${run.stdout}\n${run.stderr}`.split("\n").filter((l) => /^(FATAL|ERROR|WARNING)/.test(l));
  return found.length || run.status === 0 ? found : [`epubcheck exited with ${run.status}`];
});

// What a page of the chapter frame shows: the text of the nodes laid out
// inside its visible area. Run inside the frame.
export const visibleText = `(() => {
  const view = document.getElementById("fg-view").getBoundingClientRect();
  const walker = document.createTreeWalker(document.getElementById("fg-chapter"), NodeFilter.SHOW_TEXT);
  let out = "";
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const r = document.createRange();
    r.selectNodeContents(n);
    for (const rect of r.getClientRects()) if (rect.right > view.left + 1 && rect.left < view.right - 1) { out += n.data + " "; break; }
  }
  return out.replace(/\\s+/g, " ").trim();
})()`;

// ---- signed copies, read by qpdf and poppler --------------------------------


function inTemp(run) {
  const dir = mkdtempSync(join(tmpdir(), "fg-reader-sign-"));
  try {
    return run(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The PDF with its first page turned a quarter, as qpdf writes it.
export const rotatedPdf = (bytes) => inTemp((dir) => {
  writeFileSync(join(dir, "in.pdf"), bytes);
  execFileSync("qpdf", ["--rotate=+90:1", join(dir, "in.pdf"), join(dir, "out.pdf")]);
  return new Uint8Array(readFileSync(join(dir, "out.pdf")));
});

// A one-page scan: a 64 x 64 green picture as JPEG 2000 (opj_compress),
// drawn 200 points wide at (300, 300) from the bottom left of a letter page.
export const GREEN = [30, 160, 60];
export const jpxPdf = () => inTemp((dir) => {
  writeFileSync(join(dir, "scan.ppm"), Buffer.concat([Buffer.from("P6\n64 64\n255\n"), Buffer.alloc(64 * 64 * 3).map((_, i) => GREEN[i % 3])]));
  execFileSync("opj_compress", ["-i", join(dir, "scan.ppm"), "-o", join(dir, "scan.j2k")], { stdio: "ignore" });
  const picture = readFileSync(join(dir, "scan.j2k"));
  const content = "q 200 0 0 200 300 300 cm /Scan Do Q\n";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Scan 4 0 R >> >> /Contents 5 0 R >>",
    Buffer.concat([Buffer.from(`<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /Filter /JPXDecode /Length ${picture.length} >>\nstream\n`), picture, Buffer.from("\nendstream")]),
    `<< /Length ${content.length} >>\nstream\n${content}endstream`,
  ];
  const parts = [Buffer.from("%PDF-1.7\n")];
  const offsets = [];
  let at = parts[0].length;
  objects.forEach((body, i) => {
    const piece = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), Buffer.from(body), Buffer.from("\nendobj\n")]);
    offsets.push(at);
    at += piece.length;
    parts.push(piece);
  });
  parts.push(Buffer.from(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}` +
    `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${at}\n%%EOF\n`));
  return new Uint8Array(Buffer.concat(parts));
});

// A signed copy as other programs see it: the original is its prefix,
// `qpdf --check` passes, and poppler draws ink inside the mark's box
// (pageIndex, x, y, width, height in points from the top left), where the
// original page is blank.
export const checkSignedCopy = (original, copy, mark) => inTemp((dir) => {
  if (copy.length <= original.length || !original.every((b, i) => copy[i] === b)) return { ok: false, why: "the original is not the copy's prefix" };
  writeFileSync(join(dir, "copy.pdf"), copy);
  writeFileSync(join(dir, "original.pdf"), original);
  const check = spawnSync("qpdf", ["--check", join(dir, "copy.pdf")], { encoding: "utf8" });
  if (check.status !== 0) return { ok: false, why: `qpdf --check: ${check.stdout}${check.stderr}` };
  const inked = (file) => {
    const p = String(mark.pageIndex + 1);
    execFileSync("pdftoppm", ["-cropbox", "-r", "72", "-f", p, "-l", p, "-singlefile", join(dir, file), join(dir, "page")]);
    const ppm = readFileSync(join(dir, "page.ppm"));
    const [, w] = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(ppm.subarray(0, 40).toString("latin1"));
    const start = ppm.length - Number(w) * Number(/^P6\s+\d+\s+(\d+)/.exec(ppm.subarray(0, 40).toString("latin1"))[1]) * 3;
    let dark = 0;
    for (let y = mark.y; y < mark.y + mark.height; y++)
      for (let x = mark.x; x < mark.x + mark.width; x++) {
        const i = start + (y * Number(w) + x) * 3;
        if (Math.min(ppm[i], ppm[i + 1], ppm[i + 2]) < 160) dark++;
      }
    return dark;
  };
  const before = inked("original.pdf"), after = inked("copy.pdf");
  if (before !== 0) return { ok: false, why: `the original page is not blank under the mark (${before} dark pixels)` };
  if (after < 40) return { ok: false, why: `poppler draws only ${after} dark pixels inside the mark` };
  return { ok: true, why: `${after} dark pixels` };
});
