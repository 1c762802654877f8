#!/usr/bin/env node
// Starts the service double on 127.0.0.1 and prints one JSON line,
// {"url": "..."}, once it listens. Options:
//   --port N            port (default 0: any free one)
//   --strict            refuse requests that break the contract (400 "double_contract_violation")
//   --control           serve the control routes under /__double/
//   --origin O          allow the page origin O with credentials (repeatable)
//   --web-origin O      origin of the sign-in links mailed to web clients
//   --serve DIR         serve the built front end from DIR on the same origin
//   --tls-cert F --tls-key F   HTTPS with this certificate (cookies become Secure)
//   --device-limit N    devices per new account (default 5)
//   --access-ttl S      access token lifetime in seconds (default 900)
//   --engines DIR       the built engines the schedule routes run
//   --verbose           print method, path and status of each request
//   --data DIR          keep the state in DIR: every answer waits until its
//                       change is on disk, so a restart or a crash loses
//                       nothing acknowledged (store.mjs)
//   --local             the local service for trying the product: answers
//                       only requests addressed to 127.0.0.1 or localhost,
//                       prints each sign-in code on standard error and
//                       shows them at /outbox
import { createServer as createHttp } from "node:http";
import { createServer as createHttps } from "node:https";
import { readFileSync } from "node:fs";
import { createDouble } from "./double.mjs";

function parse(argv) {
  const o = { origins: [], config: {} };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => { const v = argv[++i]; if (v === undefined) throw new Error(`${a} needs a value`); return v; };
    switch (a) {
      case "--port": o.port = Number(next()); break;
      case "--strict": o.strict = true; break;
      case "--control": o.control = true; break;
      case "--origin": o.origins.push(next()); break;
      case "--web-origin": o.webOrigin = next(); break;
      case "--serve": o.serveDir = next(); break;
      case "--tls-cert": o.cert = next(); break;
      case "--tls-key": o.key = next(); break;
      case "--device-limit": o.config.deviceLimit = Number(next()); break;
      case "--access-ttl": o.config.accessTtlSeconds = Number(next()); break;
      case "--engines": o.config.enginesDist = next(); break;
      case "--verbose": o.verbose = true; break;
      case "--data": o.dataDir = next(); break;
      case "--local": o.local = { port: null, announce: (line) => console.error(line) }; break;
      default: throw new Error(`unknown option ${a}`);
    }
  }
  return o;
}

const o = parse(process.argv.slice(2));
const secure = !!(o.cert && o.key);
const double = createDouble({
  ...o, secure, log: o.verbose ? (l) => console.error(l) : undefined,
  // The state in memory is now ahead of the disk: answering anything more
  // could acknowledge what a restart would not find.
  onStoreFailure(e) { console.error(`cannot keep the state in ${o.dataDir}: ${e?.message ?? e}`); process.exit(70); },
});
const handler = (req, res) => { double.handle(req, res).catch((e) => { console.error(e); res.destroy(); }); };
const server = secure ? createHttps({ cert: readFileSync(o.cert), key: readFileSync(o.key) }, handler) : createHttp(handler);
// A client that pauses (a key derivation on a loaded machine) reuses its
// idle connection; Node's 5 s default would close it under the request.
server.keepAliveTimeout = 120_000;
server.on("upgrade", (req, socket, head) => double.upgrade(req, socket, head));
server.listen(o.port ?? 0, "127.0.0.1", () => {
  const url = `${secure ? "https" : "http"}://127.0.0.1:${server.address().port}`;
  if (o.local) o.local.port = server.address().port;
  process.stdout.write(JSON.stringify({ url }) + "\n");
});
for (const sig of ["SIGTERM", "SIGINT"]) process.on(sig, () => { server.close(); process.exit(0); });
