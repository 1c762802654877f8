import { describe, expect, it } from "vitest";
import { parseAst } from "rolldown/parseAst";
import { findTopLevelAwaits, topLevelAwaitsIn } from "./no-top-level-await.mjs";

const parse = (code) => parseAst(code, { sourceType: "module" });

describe("awaits at top level", () => {
  it.each([
    ["an await in a declaration", "const x = await f();", 1],
    ["a bare await", "await f();", 1],
    ["inside a block and a condition", "if (a) { try { await f(); } catch {} }", 1],
    ["for await", "for await (const x of xs) {}", 1],
    ["await using", "{ await using r = open(); }", 1],
    ["in an export default", "export default await load();", 1],
    ["in a template and an object", "const o = { k: `${await f()}` };", 1],
    ["inside an async function", "async function g() { await f(); for await (const y of z) {} }", 0],
    ["inside an arrow and a method", "const g = async () => await f(); const o = { async m() { await f(); } };", 0],
    ["inside a class method", "class A { async m() { await f(); } }", 0],
    ["the word in a string or comment", "const s = 'await x'; // await y", 0],
    ["a promise chain", "load().then((e) => use(e));", 0],
  ])("%s", (_title, code, count) => {
    expect(topLevelAwaitsIn(parse(code))).toHaveLength(count);
  });

  it("names the modules that await, with the line and column of each", () => {
    const found = findTopLevelAwaits([
      { id: "/src/plain.ts", code: "export const a = 1;" },
      { id: "/src/engine.ts", code: "import x from 'y';\nexport const e =\n  await x.load();\nawait 0;" },
      { id: "/src/nested.ts", code: "export async function f() { await g(); }" },
    ], parse);
    expect(found).toEqual([{ id: "/src/engine.ts", at: ["3:3", "4:1"] }]);
  });
});
