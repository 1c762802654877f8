// pdf.js decodes a scan's JPEG 2000 and JBIG2 pictures with its own wasm
// decoders, fetched from the folder its `wasmUrl` names; without them such
// pictures are left out of the page. Served at "/pdfjs/" (copied into the
// build and answered by the dev server, not hashed, since pdf.js adds the
// file names itself), with their licences.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";

const require = createRequire(import.meta.url);
const wasmDir = join(dirname(require.resolve("pdfjs-dist/package.json")), "wasm");
const FILES = ["openjpeg.wasm", "LICENSE_OPENJPEG", "LICENSE_PDFJS_OPENJPEG", "jbig2.wasm", "LICENSE_JBIG2", "LICENSE_PDFJS_JBIG2"];

export default function pdfjsWasm() {
  const files = () => new Map(FILES.map((f) => [`pdfjs/${f}`, readFileSync(join(wasmDir, f))]));
  return {
    name: "ferngrove-pdfjs-wasm",
    configureServer(server) {
      const all = files();
      server.middlewares.use((req, res, next) => {
        const name = (req.url ?? "").split("?")[0].replace(/^\//, "");
        const body = all.get(name);
        if (!body) return next();
        res.setHeader("Content-Type", name.endsWith(".wasm") ? "application/wasm" : "text/plain; charset=utf-8");
        res.end(body);
      });
    },
    generateBundle() {
      for (const [fileName, source] of files()) this.emitFile({ type: "asset", fileName, source });
    },
  };
}
