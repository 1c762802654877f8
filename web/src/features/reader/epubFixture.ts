// EPUB files written for the tests: a zip (deflated entries, the
// mimetype stored first) with a container, a package, chapters in nested
// folders, an image, a font, a stylesheet and a nav document or an NCX.
// The book as written by default passes epubcheck; its variants carry what
// books in the wild do and a valid one cannot.
const enc = new TextEncoder();

async function deflate(data: Uint8Array): Promise<Uint8Array> {
  const s = new Blob([data as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new CompressionStream("deflate-raw"));
  return new Uint8Array(await new Response(s).arrayBuffer());
}

function crc32(b: Uint8Array): number {
  let c = ~0;
  for (const x of b) {
    c ^= x;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

const le = (n: number, bytes: number) => Array.from({ length: bytes }, (_, i) => (n >>> (8 * i)) & 0xff);

export async function writeZip(files: [string, string | Uint8Array][]): Promise<Uint8Array> {
  // Pieces joined once at the end: a book of several megabytes is written
  // without growing one array a byte at a time.
  const parts: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let length = 0;
  let centralLength = 0;
  const add = (to: Uint8Array[], ...bytes: (number[] | Uint8Array)[]) => {
    let n = 0;
    for (const b of bytes) {
      const u = b instanceof Uint8Array ? b : Uint8Array.from(b);
      to.push(u);
      n += u.length;
    }
    return n;
  };
  for (const [name, content] of files) {
    const data = typeof content === "string" ? enc.encode(content) : content;
    const stored = name === "mimetype";
    const body = stored ? data : await deflate(data);
    const nameBytes = enc.encode(name);
    const offset = length;
    const head = [...le(stored ? 0 : 8, 2), ...le(0, 4), ...le(crc32(data), 4), ...le(body.length, 4), ...le(data.length, 4), ...le(nameBytes.length, 2), ...le(0, 2)];
    length += add(parts, [...le(0x04034b50, 4), ...le(20, 2), ...le(0, 2), ...head], nameBytes, body);
    centralLength += add(central, [...le(0x02014b50, 4), ...le(20, 2), ...le(20, 2), ...le(0, 2), ...head, ...le(0, 2), ...le(0, 2), ...le(0, 2), ...le(0, 4), ...le(offset, 4)], nameBytes);
  }
  add(central, [...le(0x06054b50, 4), ...le(0, 4), ...le(files.length, 2), ...le(files.length, 2), ...le(centralLength, 4), ...le(length, 4), ...le(0, 2)]);
  const out = new Uint8Array(length + centralLength + 22);
  let at = 0;
  for (const p of [...parts, ...central]) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// A 1×1 PNG.
export const PNG_BASE64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const PNG = Uint8Array.from(atob(PNG_BASE64), (c) => c.charCodeAt(0));

export const UID = "urn:uuid:6f1c2a4e-3b5d-4e8f-9a0b-1c2d3e4f5a6b";

export interface EpubOptions {
  nav?: "toc" | "none" | "absent"; // a nav document with a toc nav, one without, or none
  // References no valid book holds: a "/" path from the archive root, a
  // fragment on an image, an image that is not in the archive.
  stray?: boolean;
}

export async function writeEpub({ nav = "toc", stray = false }: EpubOptions = {}): Promise<Uint8Array> {
  // `up` leads from the chapter's folder back to OEBPS/.
  const chapter = (title: string, up: string, body: string) =>
    `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>${title}</title>` +
    `<link rel="stylesheet" type="text/css" href="${up}styles/book.css"/></head><body>${body}</body></html>`;
  const navDoc = `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body>` +
    (nav === "toc"
      ? `<nav epub:type="toc"><ol><li><a href="text/one.xhtml">One</a><ol><li><a href="text/one.xhtml#later">Later in one</a></li></ol></li><li><a href="text/part/two.xhtml">Two</a></li></ol></nav>`
      : `<nav epub:type="landmarks"><ol><li><a href="text/one.xhtml">Start</a></li></ol></nav>`) + `</body></html>`;
  const ncx = `<?xml version="1.0" encoding="utf-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">` +
    `<head><meta name="dtb:uid" content="${UID}"/></head><docTitle><text>The Test Book</text></docTitle><navMap>` +
    `<navPoint id="n1"><navLabel><text>First (NCX)</text></navLabel><content src="text/one.xhtml"/>` +
    `<navPoint id="n2"><navLabel><text>Deeper</text></navLabel><content src="text/one.xhtml#later"/></navPoint></navPoint>` +
    `<navPoint id="n3"><navLabel><text>Second (NCX)</text></navLabel><content src="text/part/two.xhtml"/></navPoint></navMap></ncx>`;
  const opf = `<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">` +
    `<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="uid">${UID}</dc:identifier><dc:title>The Test Book</dc:title>` +
    `<dc:creator>Ann Writer</dc:creator><dc:language>fr</dc:language><dc:publisher>Pub</dc:publisher><dc:date>2024-01-01</dc:date>` +
    `<dc:description>About it</dc:description><meta property="dcterms:modified">2024-01-02T03:04:05Z</meta><meta name="cover" content="cover-img"/></metadata><manifest>` +
    (nav !== "absent" ? `<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>` : "") +
    `<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>` +
    `<item id="one" href="text/one.xhtml" media-type="application/xhtml+xml"/>` +
    `<item id="two" href="text/part/two.xhtml" media-type="application/xhtml+xml"/>` +
    `<item id="cover-img" href="images/cover.png" media-type="image/png"/>` +
    `<item id="font" href="fonts/face.woff2" media-type="font/woff2"/>` +
    `<item id="css" href="styles/book.css" media-type="text/css"/></manifest>` +
    `<spine toc="ncx"><itemref idref="one"/><itemref idref="two"/></spine></package>`;
  return writeZip([
    ["mimetype", "application/epub+zip"],
    ["META-INF/container.xml", `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`],
    ["OEBPS/content.opf", opf],
    ...(nav !== "absent" ? [["OEBPS/nav.xhtml", navDoc] as [string, string]] : []),
    ["OEBPS/toc.ncx", ncx],
    ["OEBPS/text/one.xhtml", chapter("One", "../", `<h1>One</h1><p>Caf\u00e9 first. <img src="../images/cover.png${stray ? "#x" : ""}" alt="c"/></p><p id="later">Later <a href="part/two.xhtml#top">next</a> <a href="https://example.com/">web</a></p>`)],
    ["OEBPS/text/part/two.xhtml", chapter("Two", "../../", `<h1 id="top">Two</h1><p>` +
      (stray ? `<img src="/OEBPS/images/cover.png" alt="a"/> <img src="../../images/missing.png" alt="b"/>` : `<img src="../../images/cover.png" alt="a"/>`) + `</p>`)],
    ["OEBPS/images/cover.png", PNG],
    ["OEBPS/fonts/face.woff2", Uint8Array.from([0x77, 0x4f, 0x46, 0x32])],
    ["OEBPS/styles/book.css", `@font-face { font-family: Face; src: url(../fonts/face.woff2); } p { color: #333; }`],
  ]);
}
