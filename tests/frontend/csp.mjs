// The application's content security policy as the app scheme sends it,
// read from the directive table the native build compiles
// (libs/ferngrove-context/src/config.cpp, origins from settings.hpp), so a
// browser test runs under the same policy as the window.
import { readFileSync } from "node:fs";

export function applicationPolicy(repo) {
  const settings = readFileSync(`${repo}/libs/ferngrove-context/include/ferngrove/context/settings.hpp`, "utf8");
  const constants = Object.fromEntries([...settings.matchAll(/constexpr std::string_view (k\w+) = "([^"]*)"/g)].map((m) => [m[1], m[2]]));
  const config = readFileSync(`${repo}/libs/ferngrove-context/src/config.cpp`, "utf8");
  const table = config.slice(config.indexOf("std::vector<Directive> directives"), config.indexOf("};", config.indexOf("std::vector<Directive> directives")));
  const directives = [...table.matchAll(/\{"([a-z-]+)",\s*\{([^}]*)\}\}/g)].map(([, name, sources]) => {
    const list = sources.split(",").map((s) => s.trim()).filter(Boolean).map((s) => {
      if (s.startsWith('"')) return JSON.parse(s);
      if (!(s in constants)) throw new Error(`unknown origin constant ${s}`);
      return constants[s];
    });
    return [name, ...list].join(" ");
  });
  if (!directives.some((d) => d.startsWith("script-src "))) throw new Error("no script-src in the policy table");
  return directives.join("; ");
}
