// A 10 MB EPUB of 200 chapters (prose with emphasis, links between the
// chapters and to a notes chapter, a stylesheet, 14 illustrations that do
// not compress), written once; then, in turns, the Reader's parseEpub
// (directory, package, resources as data: URLs, stylesheets inlined, every
// chapter parsed, cleaned, its references rewritten and serialised, the
// contents from the nav document) against fflate's unzipSync of the whole
// archive and DOMParser of every chapter. The figure is the median of the
// rounds' ratios.
import { unzipSync } from "fflate";
import { parseEpub } from "../../web/src/features/reader/epub";
import { writeZip } from "../../web/src/features/reader/epubFixture";

const CHAPTERS = 200;
const IMAGES = 14;
const IMAGE_BYTES = 420 * 1024;
const PARAGRAPHS = 70;
const ROUNDS = 11;

let seed = 0x2545f491;
const random = () => {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 4294967296;
};
const WORDS = Array.from({ length: 3000 }, (_, i) => {
  let w = "";
  const n = 2 + ((i * 7) % 9);
  for (let k = 0; k < n; k++) w += String.fromCharCode(97 + Math.floor(random() * 26));
  return w;
});
const word = () => WORDS[Math.floor(random() * WORDS.length)];

function paragraph(chapter: number, p: number): string {
  const words: string[] = [];
  for (let i = 0; i < 90; i++) words.push(word());
  words[3] = `<em>${words[3]}</em>`;
  words[40] = `<a href="ch${String((chapter + 1) % CHAPTERS).padStart(3, "0")}.xhtml#p${p}">${words[40]}</a>`;
  if (p % 9 === 0) words[70] = `<a href="notes.xhtml#n${chapter}">${words[70]}</a>`;
  const img = p === 10 && chapter % 17 === 0 ? `<img src="../images/plate${(chapter / 17) % IMAGES}.png" alt="Plate"/>` : "";
  return `<p id="p${p}">${img}${words.join(" ")}.</p>`;
}

const xhtml = (title: string, body: string) =>
  `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>${title}</title>` +
  `<link rel="stylesheet" type="text/css" href="../styles/book.css"/></head><body>${body}</body></html>`;

async function writeBook() {
  const chapters: [string, string][] = [];
  for (let c = 0; c < CHAPTERS; c++) {
    const ps = Array.from({ length: PARAGRAPHS }, (_, p) => paragraph(c, p)).join("");
    chapters.push([`OEBPS/text/ch${String(c).padStart(3, "0")}.xhtml`, xhtml(`Chapter ${c + 1}`, `<h1>Chapter ${c + 1}</h1>${ps}`)]);
  }
  chapters.push(["OEBPS/text/notes.xhtml", xhtml("Notes", Array.from({ length: CHAPTERS }, (_, c) => `<p id="n${c}">${word()} ${word()}</p>`).join(""))]);
  const images: [string, Uint8Array][] = Array.from({ length: IMAGES }, (_, i) => {
    const b = new Uint8Array(IMAGE_BYTES);
    for (let k = 0; k < b.length; k++) b[k] = Math.floor(random() * 256);
    b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    return [`OEBPS/images/plate${i}.png`, b];
  });
  const ids = chapters.map((_, i) => `c${i}`);
  const opf = `<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">` +
    `<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="uid">urn:uuid:bench</dc:identifier><dc:title>A Long Book</dc:title>` +
    `<dc:creator>Bench Writer</dc:creator><dc:language>en</dc:language><meta name="cover" content="img0"/></metadata><manifest>` +
    `<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>` +
    chapters.map(([path], i) => `<item id="${ids[i]}" href="${path.slice("OEBPS/".length)}" media-type="application/xhtml+xml"/>`).join("") +
    images.map(([path], i) => `<item id="img${i}" href="${path.slice("OEBPS/".length)}" media-type="image/png"/>`).join("") +
    `<item id="css" href="styles/book.css" media-type="text/css"/></manifest>` +
    `<spine>${ids.map((id) => `<itemref idref="${id}"/>`).join("")}</spine></package>`;
  const nav = `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body>` +
    `<nav epub:type="toc"><ol>${chapters.slice(0, CHAPTERS).map(([path], i) => `<li><a href="${path.slice("OEBPS/".length)}">Chapter ${i + 1}</a></li>`).join("")}</ol></nav></body></html>`;
  const bytes = await writeZip([
    ["mimetype", "application/epub+zip"],
    ["META-INF/container.xml", `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`],
    ["OEBPS/content.opf", opf],
    ["OEBPS/nav.xhtml", nav],
    ["OEBPS/styles/book.css", "p { text-indent: 1.2em; margin: 0; } h1 { font-size: 1.6em; } em { font-style: italic; }"],
    ...chapters,
    ...images,
  ]);
  return { bytes, text: chapters.reduce((n, [, t]) => n + t.length, 0), chapterPaths: chapters.map(([p]) => p) };
}

function timed(f: () => Promise<unknown> | unknown): Promise<number> {
  const t = performance.now();
  return Promise.resolve(f()).then(() => performance.now() - t);
}

declare global {
  interface Window {
    runEpubBench(rounds?: number): Promise<{ ours: number[]; bare: number[]; bytes: number; text: number; chapters: number; images: number; paragraphs: number }>;
  }
}

window.runEpubBench = async (rounds = ROUNDS) => {
  const { bytes, text, chapterPaths } = await writeBook();
  const decoder = new TextDecoder();
  let oursParagraphs = 0;
  let bareParagraphs = 0;
  const ours = async () => {
    const book = await parseEpub(bytes);
    oursParagraphs = book.spine.reduce((n, c) => n + c.content.split("<p ").length - 1, 0);
  };
  const bare = () => {
    const files = unzipSync(bytes);
    const parser = new DOMParser();
    bareParagraphs = 0;
    for (const path of chapterPaths) bareParagraphs += parser.parseFromString(decoder.decode(files[path]), "application/xhtml+xml").getElementsByTagName("p").length;
  };
  await ours();
  bare();
  if (oursParagraphs !== bareParagraphs) throw new Error(`the two read ${oursParagraphs} and ${bareParagraphs} paragraphs`);
  const a: number[] = [];
  const b: number[] = [];
  for (let r = 0; r < rounds; r++) {
    if (r % 2 === 0) { a.push(await timed(ours)); b.push(await timed(bare)); } else { b.push(await timed(bare)); a.push(await timed(ours)); }
  }
  return { ours: a, bare: b, bytes: bytes.length, text, chapters: chapterPaths.length, images: IMAGES, paragraphs: bareParagraphs };
};
