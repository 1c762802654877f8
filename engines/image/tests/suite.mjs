// The image engine through its glue. Everywhere: decompression bombs (headers
// claiming more pixels than the engine takes) refused before any pixels are
// made, the sniffer's table, bad options. Under Node, against the system's
// own tools on fixtures they make: ImageMagick's identify (size, alpha,
// frames, orientation) and compare (thumbnails and processed pictures
// against convert's), dwebp (WebP output decodes) and file --mime-type.
import { eq } from "../../tests/helpers.mjs";
import { gifOf, jpegOf, pngOf, SNIFF_CASES, webpOf } from "./fixtures.mjs";

export async function prepare({ engine, importDist, require }) {
  const m = await importDist("image/module.js");
  return { image: m.createImageModule(engine), tools: require ? tools(require) : null };
}

const refused = (fn) => {
  try {
    fn();
  } catch (e) {
    return e.message;
  }
  return null;
};

// The system's tools over files in a folder of the suite's own.
function tools(require) {
  const { execFileSync } = require("node:child_process");
  const fs = require("node:fs");
  const { join } = require("node:path");
  const dir = fs.mkdtempSync(join(require("node:os").tmpdir(), "fg-image-"));
  const run = (cmd, args) => execFileSync(cmd, args, { cwd: dir, encoding: "utf8" }).trim();
  const file = (name, bytes) => {
    if (bytes) fs.writeFileSync(join(dir, name), bytes);
    return name;
  };
  // The picture is made by ImageMagick (the real convert, not a wrapper on PATH).
  const make = (name, args) => (run("/usr/bin/convert", [...args, name]), new Uint8Array(fs.readFileSync(join(dir, name))));
  // A JPEG with an EXIF block saying orientation o, put after its start.
  const withOrientation = (jpeg, o) => {
    const tiff = [0x49, 0x49, 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, o, 0, 0, 0, 0, 0, 0, 0];
    const body = [...Array.from("Exif", (c) => c.charCodeAt(0)), 0, 0, ...tiff];
    return new Uint8Array([0xff, 0xd8, 0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 255, ...body, ...jpeg.slice(2)]);
  };
  const identify = (name) => {
    const [format, w, h, alpha, orientation] = run("/usr/bin/identify", ["-format", "%m %w %h %A %[orientation]\\n", name]).split("\n")[0].split(" ");
    const frames = run("/usr/bin/identify", ["-format", "%n\\n", name]).split("\n")[0];
    return { format, width: +w, height: +h, alpha: alpha !== "False" && alpha !== "Undefined", orientation, frames: +frames };
  };
  // The root mean square difference of two pictures, from 0 to 1.
  const rmse = (a, b) => {
    let out = "";
    try {
      out = execFileSync("/usr/bin/compare", ["-metric", "RMSE", a, b, "null:"], { cwd: dir, encoding: "utf8", stdio: "pipe" });
    } catch (e) {
      out = String(e.stderr);
    }
    return Number(/\(([\d.e-]+)\)/.exec(out)?.[1] ?? NaN);
  };
  // The fixtures, made once: [file name] -> bytes.
  let fixtures = null;
  const made = () => {
    if (fixtures) return fixtures;
    fixtures = {
      "photo.jpg": make("photo.jpg", ["-size", "640x480", "gradient:red-blue"]),
      "prog.jpg": make("prog.jpg", ["-size", "333x201", "plasma:fractal", "-interlace", "Plane"]),
      "alpha.png": make("alpha.png", ["-size", "300x200", "xc:none", "-fill", "#00ff0080", "-draw", "circle 150,100 150,10"]),
      "grey.png": make("grey.png", ["-size", "64x40", "gradient:", "-colorspace", "Gray", "-depth", "16"]),
      "flat.gif": make("flat.gif", ["-size", "120x80", "xc:yellow", "-fill", "blue", "-draw", "rectangle 10,10 50,50"]),
      "clear.gif": make("clear.gif", ["-size", "120x80", "xc:yellow", "-fill", "blue", "-draw", "rectangle 10,10 50,50", "-transparent", "yellow"]),
      "anim.gif": make("anim.gif", ["-delay", "10", "-size", "50x30", "xc:red", "xc:green", "xc:blue"]),
      "lossy.webp": make("lossy.webp", ["-size", "300x200", "plasma:fractal", "-quality", "80"]),
      "alpha.webp": make("alpha.webp", ["-size", "300x200", "xc:none", "-fill", "#ff000080", "-draw", "circle 150,100 150,10"]),
    };
    fixtures["turned.jpg"] = withOrientation(fixtures["photo.jpg"], 6);
    file("turned.jpg", fixtures["turned.jpg"]);
    return fixtures;
  };
  return { run, file, make, identify, rmse, fixtures: made, read: (name) => new Uint8Array(fs.readFileSync(join(dir, name))),
    mime: (name) => run("file", ["--mime-type", "-b", name]) };
}

const bombs = () => [
  ["PNG 100,000 × 100,000", pngOf(100000, 100000)],
  ["PNG 20,000 × 20,000 (sides allowed, pixels not)", pngOf(20000, 20000)],
  ["JPEG 65,000 × 65,000", jpegOf(65000, 65000)],
  ["JPEG 10,000 × 10,000", jpegOf(10000, 10000)],
  ["GIF 65,535 × 65,535", gifOf(65535, 65535)],
  ["WebP 16,384 × 16,384", webpOf(16384, 16384)],
];

export const cases = ({ tools }) => [
  ["image: the operations are there", ({ image }) => {
    for (const op of ["decode", "generateThumbnail", "process", "validateImage", "guessMimeType", "version"]) eq(typeof image[op], "function", op);
    eq(image.version().startsWith("ferngrove-image "), true, "version");
  }],
  ["image: guessMimeType by the first bytes", ({ image }) => {
    for (const [name, bytes, want] of SNIFF_CASES) eq(image.guessMimeType(bytes), want, name);
  }],
  ["image: decompression bombs are refused before their pixels are made", ({ image }) => {
    for (const [name, bytes] of bombs()) {
      for (const [op, call] of [["decode", () => image.decode(bytes)], ["generateThumbnail", () => image.generateThumbnail(bytes)],
        ["process", () => image.process(bytes, [])]]) {
        const text = refused(call);
        eq(/^The image is too large: |^The image could not be read: /.test(text ?? ""), true, `${name}, ${op}: ${text}`);
      }
      const verdict = image.validateImage(bytes, null);
      eq(verdict.valid, false, `${name}: validateImage`);
    }
    eq(refused(() => image.decode(pngOf(20000, 20000))), "The image is too large: 20000 × 20000 pixels (at most 40000000 pixels)", "the PNG's text");
    // Past the JPEG decoder's own side limit the frame header still gives the size.
    eq(refused(() => image.decode(jpegOf(65000, 65000))), "The image is too large: 65000 × 65000 pixels (at most 40000000 pixels)", "the JPEG's text");
    eq(refused(() => image.decode(jpegOf(40000, 10))), "The image is too large: 40000 × 10 pixels (at most 40000000 pixels)", "one side too long");
  }],
  ["image: bad input and options fail with their texts", ({ image }) => {
    eq(refused(() => image.decode(new Uint8Array([1, 2, 3]))), "Not a JPEG, PNG, GIF or WebP image", "not an image");
    eq(refused(() => image.decode(pngOf(4, 4))), null, "a header alone describes");
    eq(/^The image could not be read: /.test(refused(() => image.generateThumbnail(pngOf(4, 4))) ?? ""), true, "a PNG without its pixels");
    eq(refused(() => image.generateThumbnail(pngOf(4, 4), { format: "bmp" })), '`format` must be "jpeg", "png" or "webp"', "format");
    eq(refused(() => image.generateThumbnail(pngOf(4, 4), { maxSize: 0 })), "`maxSize` must be a whole number from 1 to 4096", "maxSize");
    eq(JSON.stringify(image.validateImage(new Uint8Array(0), null)), JSON.stringify({ valid: false, mimeType: null, error: "The file is empty" }), "empty");
  }],
  ...(tools ? [
    ["image: decode agrees with identify, guessMimeType with file --mime-type", ({ image }) => {
      const t = tools;
      const fixtures = t.fixtures();
      for (const [name, bytes] of Object.entries(fixtures)) {
        const want = t.identify(name);
        const got = image.decode(bytes);
        const what = `${name}: ${JSON.stringify(got)} against ${JSON.stringify(want)}`;
        eq(got.mimeType, `image/${want.format.toLowerCase().replace("jpeg", "jpeg")}`, what);
        eq(got.width, want.width, what);
        eq(got.height, want.height, what);
        eq(got.hasAlpha, want.alpha, what);
        eq(got.frameCount, want.frames, what);
        eq(got.orientation, name === "turned.jpg" ? 6 : 1, what);
        eq(image.guessMimeType(bytes), t.mime(name), `${name}: file --mime-type`);
      }
    }],
    ["image: thumbnails match convert's, turned by EXIF and laid over white", ({ image }) => {
      const t = tools;
      const fixtures = t.fixtures();
      for (const name of ["turned.jpg", "alpha.png", "clear.gif", "alpha.webp", "anim.gif"]) {
        const thumb = image.generateThumbnail(fixtures[name], { maxSize: 64 });
        const ours = t.file(`thumb-${name}.jpg`, thumb);
        t.run("/usr/bin/convert", [`${name}[0]`, "-auto-orient", "-background", "white", "-flatten", "-thumbnail", "64x64>", `want-${name}.png`]);
        const want = t.identify(`want-${name}.png`);
        const got = t.identify(ours);
        eq(`${got.width}x${got.height}`, `${want.width}x${want.height}`, `${name}: size`);
        const d = t.rmse(ours, `want-${name}.png`);
        eq(d < 0.06, true, `${name}: RMSE ${d}`);
      }
    }],
    ["image: process rotates, crops, resizes and writes WebP that dwebp reads", ({ image }) => {
      const t = tools;
      const bytes = t.make("src.png", ["-size", "200x100", "gradient:red-blue"]);
      const out = image.process(bytes, [{ type: "crop", x: 10, y: 10, width: 120, height: 80 }, { type: "rotate", degrees: 90 },
        { type: "resize", width: 40 }], { format: "webp", quality: 90 });
      t.file("out.webp", out);
      t.run("dwebp", ["-quiet", "out.webp", "-o", "out.png"]);
      const got = t.identify("out.png");
      eq(`${got.width}x${got.height}`, "40x60", "size after crop, turn and resize");
      t.run("/usr/bin/convert", ["src.png", "-crop", "120x80+10+10", "+repage", "-rotate", "90", "-resize", "40x60!", "want.png"]);
      const d = t.rmse("out.png", "want.png");
      eq(d < 0.05, true, `RMSE ${d}`);
      const png = image.process(bytes, [{ type: "flip", axis: "vertical" }], { format: "png" });
      t.file("flipped.png", png);
      t.run("/usr/bin/convert", ["src.png", "-flip", "want-flip.png"]);
      const flipped = t.rmse("flipped.png", "want-flip.png");
      eq(flipped < 0.01, true, `flip: PNG against convert's, RMSE ${flipped}`);
      eq(t.mime("flipped.png"), "image/png", "PNG written");
    }],
  ] : []),
];
