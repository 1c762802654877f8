// node scripts/operations.mjs <engines dist> <engine> [--write]
// An engine's operation list by family, from what its C++ declares: the
// names its built module exports (the FG_EXPORT declarations as the
// preprocessor expanded them, table-made ones included), each in the family
// whose src/<family>/exports*.cpp names it ("core" for src/ itself).
// <engine>/operations.ts holds the list and the union type of its names;
// --write writes it, and without it the script exits 1, naming the
// difference, when the file is not what the module and sources give. The
// engine's suite checks the same against the module in every runtime.
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const [dist, engine] = process.argv.slice(2).filter((a) => !a.startsWith("--"));
const write = process.argv.includes("--write");
if (!dist || !engine) {
  console.error("usage: node scripts/operations.mjs <engines dist> <engine> [--write]");
  process.exit(2);
}

// The module's function exports, less the glue's own (allocation, start-up).
const module = new WebAssembly.Module(readFileSync(join(dist, engine, `ferngrove_${engine}.wasm`)));
const exported = WebAssembly.Module.exports(module)
  .filter((e) => e.kind === "function" && !e.name.startsWith("fg_") && !e.name.startsWith("_"))
  .map((e) => e.name);

function exportFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...exportFiles(path));
    else if (/^exports[^/]*\.cpp$/.test(name)) out.push(path);
  }
  return out;
}
const src = join(root, engine, "src");
const sources = exportFiles(src).map((file) => ({
  family: relative(src, dirname(file)).split(sep).join("/") || "core",
  text: readFileSync(file, "utf8"),
}));
// A name the preprocessor pasted together (`"v2Canonical" #Name "Id"`) is in
// the family whose own names share the longest start with it.
const literals = sources.flatMap((s) => [...s.text.matchAll(/FG_EXPORT\("(\w+)"\)/g)].map((m) => [m[1], s.family]));
const shared = (a, b) => {
  let i = 0;
  while (i < a.length && a[i] === b[i]) i++;
  return i;
};
const familyOf = (name) => {
  const literal = literals.find(([n]) => n === name);
  if (literal) return literal[1];
  const named = sources.find((s) => new RegExp(`\\b${name}\\b`).test(s.text));
  if (named) return named.family;
  let best = null;
  for (const [n, family] of literals) if (!best || shared(n, name) > shared(best[0], name)) best = [n, family];
  if (!best || shared(best[0], name) < 3) throw new Error(`${engine}: ${name} is exported but no src/**/exports*.cpp names it`);
  return best[1];
};
const families = new Map();
for (const name of exported) {
  const family = familyOf(name);
  families.set(family, [...(families.get(family) ?? []), name]);
}
const order = [...families.keys()].sort((a, b) => (a === "core" ? -1 : b === "core" ? 1 : a < b ? -1 : a > b ? 1 : 0));

const constName = `${engine.toUpperCase()}_OPERATIONS`;
const typeName = `${engine[0].toUpperCase()}${engine.slice(1)}OperationName`;
const lines = [
  `// The ${engine} engine's operations by family, as its exports declare them:`,
  `// written by scripts/operations.mjs --write from the built module, checked`,
  "// against the module by the engine's suite.",
  `export const ${constName} = {`,
];
for (const family of order) {
  lines.push(`  ${family}: [`);
  for (const n of [...families.get(family)].sort()) lines.push(`    "${n}",`);
  lines.push("  ],");
}
lines.push("} as const;", "", `export type ${typeName} = (typeof ${constName})[keyof typeof ${constName}][number];`, "");
const want = lines.join("\n");

const file = join(root, engine, "operations.ts");
const have = existsSync(file) ? readFileSync(file, "utf8") : "";
if (write) {
  if (have !== want) writeFileSync(file, want);
  console.log(`${relative(root, file)}: ${exported.length} operations in ${order.length} families`);
  process.exit(0);
}
if (have === want) process.exit(0);
const listed = new Set([...have.matchAll(/^ {4}"(\w+)",$/gm)].map((m) => m[1]));
const missing = exported.filter((n) => !listed.has(n));
const extra = [...listed].filter((n) => !exported.includes(n));
console.error(`${relative(root, file)} differs from the module's exports` +
  (missing.length ? `; not listed: ${missing.join(", ")}` : "") +
  (extra.length ? `; listed but not exported: ${extra.join(", ")}` : "") +
  (!missing.length && !extra.length ? "; a family differs" : "") +
  `. Run node scripts/operations.mjs ${dist} ${engine} --write.`);
process.exit(1);
