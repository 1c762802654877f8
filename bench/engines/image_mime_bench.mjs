// The image engine's guessMimeType over 10,000 buffers of 4,100 bytes (the
// most file-type reads) against file-type's fileTypeFromBuffer on the same
// buffers under Node: a fifth images of seven kinds whose headers the
// engine's tests build, the rest PDFs, ZIPs, text and random bytes. Where
// file-type names an image the engine must name the same.
// Target: <= 0.5x.
// node image_mime_bench.mjs <engines-dist>
import { createRequire } from "node:module";
import { args, interleavedAsync, loadAverage, print_, readBytes } from "./common.mjs";
import { SNIFF_CASES } from "../../engines/image/tests/fixtures.mjs";

const [dist] = args;
const require = createRequire(new URL("../../engines/package.json", import.meta.url));
const { fileTypeFromBuffer } = await import(require.resolve("file-type"));
const glue = await import(`${dist}/glue/engine.js`);
const { createImageModule } = await import(`${dist}/image/module.js`);
const image = createImageModule(await glue.loadEngine(await readBytes(`${dist}/image/ferngrove_image.wasm`)));

let seed = 77;
const rand = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) >>> 8) % n;
const ascii = (s) => Array.from(s, (c) => c.charCodeAt(0));
const images = SNIFF_CASES.filter(([, , mime]) => mime && mime !== "image/svg+xml").map(([, bytes]) => bytes);
const others = [ascii("%PDF-1.7\n"), [0x50, 0x4b, 3, 4, 20, 0, 0, 0], ascii("Dear reader, "), []];
const buffers = Array.from({ length: 10_000 }, (_, i) => {
  const head = i % 5 === 0 ? images[rand(images.length)] : others[rand(others.length)];
  const b = new Uint8Array(4100);
  for (let k = 0; k < b.length; k++) b[k] = head === others[2] ? 97 + rand(26) : rand(256);
  b.set(head);
  return b;
});

const ours = async () => buffers.map((b) => image.guessMimeType(b));
const theirs = async () => {
  const out = [];
  for (const b of buffers) out.push((await fileTypeFromBuffer(b))?.mime ?? null);
  return out;
};
const [a, b] = [await ours(), await theirs()];
const differ = b.findIndex((m, i) => m?.startsWith("image/") && a[i] !== m);
if (differ >= 0) throw new Error(`buffer ${differ}: file-type says ${b[differ]}, the engine ${a[differ]}`);

const r = await interleavedAsync({ ours, theirs }, 15);
const load = await loadAverage();
print_(`image (node) guessMimeType of 10,000 buffers (${a.filter(Boolean).length} images): ` +
  `${r.ours.toFixed(2)} ms, file-type ${r.theirs.toFixed(2)} ms, ratio ${r.ratio("ours", "theirs").toFixed(2)}x ` +
  `(quartiles ${r.quartiles("ours", "theirs").map((x) => x.toFixed(2)).join("-")})${load ? `, load ${load}` : ""}`);
