// A build step: no module the page loads may await at top level. Such a
// module is evaluated asynchronously, and when its document navigates away
// while it is still being evaluated, WebKit's module loader (WebKitGTK 2.50)
// evaluates it again and again without end; same-origin pages share one
// event loop, so the page navigated to freezes with it. Everything the page
// imports must therefore be a plain module: an engine is started by calling
// its `load()`, not by importing it. Worker bundles are not checked: a
// worker never navigates, and the main build sees their files as assets.

const FUNCTION = new Set(["FunctionDeclaration", "FunctionExpression", "ArrowFunctionExpression"]);

// The offsets of every await outside a function in a parsed program:
// `await x`, `for await`, `await using`.
export function topLevelAwaitsIn(program) {
  const found = [];
  const stack = [program];
  while (stack.length > 0) {
    const node = stack.pop();
    if (Array.isArray(node)) { for (const n of node) stack.push(n); continue; }
    if (!node || typeof node !== "object" || typeof node.type !== "string") continue;
    if (FUNCTION.has(node.type)) continue;
    if (node.type === "AwaitExpression" || (node.type === "ForOfStatement" && node.await) ||
        (node.type === "VariableDeclaration" && node.kind === "await using")) found.push(node.start);
    for (const key in node) {
      const value = node[key];
      if (value && typeof value === "object") stack.push(value);
    }
  }
  return found.sort((a, b) => a - b);
}

// Line and column (1-based) of an offset, for the message.
export function lineOf(code, offset) {
  const before = code.slice(0, offset).split("\n");
  return `${before.length}:${before[before.length - 1].length + 1}`;
}

// Each module of `modules` ({ id, code }) that awaits at top level, with
// where: the build's answer to a chunk that does.
export function findTopLevelAwaits(modules, parse) {
  const found = [];
  for (const { id, code } of modules) {
    // Most modules never say "await": skip parsing them.
    if (!code || !/\bawait\b/.test(code)) continue;
    const at = topLevelAwaitsIn(parse(code));
    if (at.length > 0) found.push({ id, at: at.map((o) => lineOf(code, o)) });
  }
  return found;
}

const short = (id, root) => (root && id.startsWith(root) ? id.slice(root.length + 1) : id).replace(/^\0/, "");

export default function noTopLevelAwait() {
  let root = "";
  return {
    name: "ferngrove-no-top-level-await",
    apply: "build",
    configResolved(config) { root = config.root; },
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((file) => file.type === "chunk");
      const parse = (code) => this.parse(code);
      const bad = chunks.filter((chunk) => findTopLevelAwaits([{ id: chunk.fileName, code: chunk.code }], parse).length > 0);
      if (bad.length === 0) return;
      // Name the source modules, which is what one can change.
      const modules = bad.flatMap((chunk) => chunk.moduleIds.map((id) => ({ id, code: this.getModuleInfo(id)?.code ?? "" })));
      const found = findTopLevelAwaits(modules, parse);
      const lines = found.length > 0
        ? found.map((f) => `${short(f.id, root)} awaits at top level (${f.at.join(", ")})`)
        : bad.map((chunk) => `${chunk.fileName} awaits at top level`);
      this.error(`${lines.join("\n")}\nA module the page loads must not await at top level (scripts/no-top-level-await.mjs says why): start the work in a function its importers await.`);
    },
  };
}
