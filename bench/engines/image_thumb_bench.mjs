// The image engine's 256 px JPEG thumbnail of a 12 MP JPEG (4000 × 3000,
// made by ImageMagick) against the page's own way in the same Chromium
// page: createImageBitmap resizing while it decodes, drawn on an
// OffscreenCanvas and encoded with convertToBlob, each side's bytes in
// hand at the end. Both thumbnails are checked to be 256 × 192 first.
// Target: <= 3x.
// node page.mjs <engines-dist> <node_modules> <dir holding photo-12mp.jpg> image_thumb_bench.mjs /dist /files/photo-12mp.jpg
import { args, interleavedAsync, print_, readBytes } from "./common.mjs";

const [dist, photoPath] = args;
const glue = await import(`${dist}/glue/engine.js`);
const { createImageModule } = await import(`${dist}/image/module.js`);
const image = createImageModule(await glue.loadEngine(await readBytes(`${dist}/image/ferngrove_image.wasm`)));
const photo = await readBytes(photoPath);
const photoBlob = new Blob([photo], { type: "image/jpeg" });

const { width, height } = image.decode(photo);
const scale = 256 / Math.max(width, height);
const tw = Math.round(width * scale);
const th = Math.round(height * scale);

const ours = async () => image.generateThumbnail(photo, { maxSize: 256, format: "jpeg", quality: 80 });
const theirs = async () => {
  const bitmap = await createImageBitmap(photoBlob, { resizeWidth: tw, resizeHeight: th, resizeQuality: "high" });
  const canvas = new OffscreenCanvas(tw, th);
  canvas.getContext("2d").drawImage(bitmap, 0, 0);
  bitmap.close();
  const blob = await canvas.convertToBlob({ type: "image/jpeg", quality: 0.8 });
  return new Uint8Array(await blob.arrayBuffer());
};

const sizeOf = async (bytes) => {
  const b = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
  const s = `${b.width} × ${b.height}`;
  b.close();
  return s;
};
const [a, b] = [await sizeOf(await ours()), await sizeOf(await theirs())];
if (a !== `${tw} × ${th}` || b !== a) throw new Error(`thumbnails differ in size: ours ${a}, theirs ${b}`);

const r = await interleavedAsync({ ours, theirs }, 15);
print_(`image (chromium) generateThumbnail of a ${width} × ${height} JPEG (${(photo.length / 1048576).toFixed(1)} MiB) to ${a}: ` +
  `${r.ours.toFixed(1)} ms, createImageBitmap + OffscreenCanvas ${r.theirs.toFixed(1)} ms, ratio ${r.ratio("ours", "theirs").toFixed(2)}x ` +
  `(quartiles ${r.quartiles("ours", "theirs").map((x) => x.toFixed(2)).join("-")})`);
