// The typed signature's three faces, served at fixed addresses
// ("/fonts/ferngrove-signature-{1,2,3}.woff2") with their licences: Latin
// subsets from the pinned @fontsource packages, copied into the build (and
// answered by the dev server) rather than hashed, so a signature stored with
// its family keeps finding its face.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";

const require = createRequire(import.meta.url);
const root = (pkg) => dirname(require.resolve(`${pkg}/package.json`));

const FACES = [
  { n: 1, pkg: "@fontsource/dancing-script", file: "dancing-script-latin-400-normal.woff2", licence: "OFL-dancingscript.txt", name: "Dancing Script 400" },
  { n: 2, pkg: "@fontsource/great-vibes", file: "great-vibes-latin-400-normal.woff2", licence: "OFL-greatvibes.txt", name: "Great Vibes 400" },
  { n: 3, pkg: "@fontsource/caveat", file: "caveat-latin-400-normal.woff2", licence: "OFL-caveat.txt", name: "Caveat 400" },
];

function files() {
  const out = new Map();
  for (const f of FACES) {
    out.set(`fonts/ferngrove-signature-${f.n}.woff2`, readFileSync(join(root(f.pkg), "files", f.file)));
    out.set(`fonts/${f.licence}`, readFileSync(join(root(f.pkg), "LICENSE")));
  }
  out.set("fonts/README.md", Buffer.from([
    "# Fonts",
    "",
    "The typed signature's faces, Latin subsets under the SIL Open Font License 1.1 (the licence texts beside them):",
    "",
    ...FACES.map((f) => `- ferngrove-signature-${f.n}.woff2: ${f.name} ("Ferngrove Signature ${f.n}"), ${f.licence}`),
    "",
  ].join("\n")));
  return out;
}

const TYPES = { woff2: "font/woff2", txt: "text/plain; charset=utf-8", md: "text/markdown; charset=utf-8" };

export default function signatureFonts() {
  return {
    name: "ferngrove-signature-fonts",
    configureServer(server) {
      const all = files();
      server.middlewares.use((req, res, next) => {
        const body = all.get((req.url ?? "").split("?")[0].replace(/^\//, ""));
        if (!body) return next();
        res.setHeader("Content-Type", TYPES[req.url.split(".").pop()] ?? "application/octet-stream");
        res.end(body);
      });
    },
    generateBundle() {
      for (const [fileName, source] of files()) this.emitFile({ type: "asset", fileName, source });
    },
  };
}
