// node scripts/gen-word-chars.mjs <out.inc>
// Writes the character classes the store engine's note text rules read
// names with, from the script engine's own Unicode tables, so a tag or a
// property key is the same run of characters the page's patterns
// ([\p{L}\p{N}], \p{M}) would read: sorted, merged ranges of code points.
import { writeFileSync } from "node:fs";

const [out] = process.argv.slice(2);
if (!out) {
  console.error("usage: node scripts/gen-word-chars.mjs <out.inc>");
  process.exit(2);
}

function ranges(re) {
  const found = [];
  let start = -1;
  for (let c = 0; c <= 0x110000; c++) {
    const hit = c < 0x110000 && !(c >= 0xd800 && c <= 0xdfff) && re.test(String.fromCodePoint(c));
    if (hit && start < 0) start = c;
    if (!hit && start >= 0) {
      found.push([start, c - 1]);
      start = -1;
    }
  }
  return found;
}

const hex = (n) => `0x${n.toString(16)}`;
const table = (name, re) => {
  const rows = ranges(re).map(([a, b]) => `{${hex(a)}, ${hex(b)}}`);
  const lines = [];
  for (let i = 0; i < rows.length; i += 6) lines.push(`    ${rows.slice(i, i + 6).join(", ")},`);
  return `inline constexpr CodeRange ${name}[] = {\n${lines.join("\n")}\n};\n`;
};

writeFileSync(
  out,
  `// Written by engines/scripts/gen-word-chars.mjs from Node ${process.versions.node} ` +
    `(Unicode ${process.versions.unicode}); do not edit.\n` +
    table("kLettersDigits", /[\p{L}\p{N}]/u) +
    table("kMarks", /\p{M}/u),
);
