// PDFs written by hand for the reader's suites: pages of text lines in
// Helvetica (WinAnsi, every width 556), an information dictionary, an
// outline with a nested entry and a named destination, and, on request, an
// /Encrypt entry or an incremental update.
import { be32, pngChunk } from "../../image/tests/fixtures.mjs";

const latin1 = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0) & 0xff);

const utf16Hex = (s) => "<FEFF" + Array.from(s, (c) => c.charCodeAt(0).toString(16).padStart(4, "0")).join("") + ">";

function build(objects, trailer) {
  let out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} ${trailer} >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

const stream = (data) => `<< /Length ${data.length} >>\nstream\n${data}\nendstream`;

// pages: arrays of content lines ("(Hello) Tj"); returns the file's bytes.
export function textPdf({ pages, title = "Fixture", author = "Reader tests", encrypt = false }) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add("");
  const pagesObj = add("");
  const font = add(`<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 255 /Widths [${" 556".repeat(224)}] >>`);
  const pageNums = pages.map((lines) => {
    const content = add(stream(`BT /F1 12 Tf 14 TL 72 720 Td\n${lines.map((l) => `${l} T*\n`).join("")}ET\n`));
    return add(`<< /Type /Page /Parent ${pagesObj} 0 R /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`);
  });
  objects[pagesObj - 1] = `<< /Type /Pages /Kids [${pageNums.map((p) => `${p} 0 R`).join(" ")}] /Count ${pageNums.length} /MediaBox [0 0 612 792] >>`;
  const outlines = add("");
  const items = pageNums.map(() => add(""));
  const nested = add(`<< /Title (Inside one) /Parent ${items[0]} 0 R /Dest (named-last) >>`);
  items.forEach((n, i) => {
    let body = `<< /Title ${utf16Hex(`Page ${i + 1}${i === 0 ? " \u2014 start" : ""}`)} /Parent ${outlines} 0 R /Dest [${pageNums[i]} 0 R /XYZ 0 792 0]`;
    if (i > 0) body += ` /Prev ${items[i - 1]} 0 R`;
    if (i + 1 < items.length) body += ` /Next ${items[i + 1]} 0 R`;
    if (i === 0) body += ` /First ${nested} 0 R /Last ${nested} 0 R /Count 1`;
    objects[n - 1] = body + " >>";
  });
  objects[outlines - 1] = `<< /Type /Outlines /First ${items[0]} 0 R /Last ${items[items.length - 1]} 0 R /Count ${items.length + 1} >>`;
  const names = add(`<< /Names [(named-last) [${pageNums[pageNums.length - 1]} 0 R /Fit]] >>`);
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pagesObj} 0 R /Outlines ${outlines} 0 R /Names << /Dests ${names} 0 R >> >>`;
  const info = add(`<< /Title ${utf16Hex(title)} /Author (${author}) /CreationDate (D:20240229133000+01'00') >>`);
  let trailer = `/Root ${catalog} 0 R /Info ${info} 0 R`;
  if (encrypt) trailer += ` /Encrypt ${add("<< /Filter /Standard /V 2 /R 3 /Length 128 /O <00> /U <00> /P -4 >>")} 0 R`;
  return latin1(build(objects, trailer));
}

export const SAMPLE = {
  title: "Caf\u00e9 \u2014 notes",
  pages: [
    ["(Hello, reader.) Tj", "[(Kern) 30 (ing stays) -600 (one word)] TJ", "(\\223Quoted\\224 caf\\351) Tj"],
    ["(Second page) Tj", "(The needle is) Tj", "(here, on two lines) Tj"],
    ["(Third) Tj", "(needle again, NEEDLE twice) Tj"],
  ],
};

// A PNG of one RGBA colour, written with stored (uncompressed) deflate
// blocks so every runtime can make one.
export function solidPng(width, height, [r, g, b, a]) {
  const raw = [];
  for (let y = 0; y < height; y++) {
    raw.push(0);
    for (let x = 0; x < width; x++) raw.push(r, g, b, a);
  }
  const z = [0x78, 0x01];
  for (let at = 0; at < raw.length || at === 0; at += 65535) {
    const part = raw.slice(at, at + 65535);
    const last = at + 65535 >= raw.length ? 1 : 0;
    z.push(last, part.length & 255, part.length >> 8, ~part.length & 255, (~part.length >> 8) & 255, ...part);
    if (last) break;
  }
  let s1 = 1, s2 = 0;
  for (const v of raw) { s1 = (s1 + v) % 65521; s2 = (s2 + s1) % 65521; }
  z.push(...be32(((s2 << 16) | s1) >>> 0));
  const ihdr = [...be32(width), ...be32(height), 8, 6, 0, 0, 0];
  return Uint8Array.from([137, 80, 78, 71, 13, 10, 26, 10, ...pngChunk("IHDR", ihdr), ...pngChunk("IDAT", z), ...pngChunk("IEND", [])]);
}

export const base64 = (bytes) => {
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s);
};
