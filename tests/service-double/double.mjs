// The service double's request handling: CORS and the Date header on every
// answer, the contract checks of strict mode, the fault plan per endpoint,
// the API routes, the control routes (only when enabled) and, for a demo,
// the built front end on the same origin.
import { existsSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize, resolve as resolvePath } from "node:path";
import { authRoutes, authenticate } from "./auth.mjs";
import { vaultRoutes } from "./vault.mjs";
import { controlRoutes } from "./control.mjs";
import { migrationRoutes, scopeRoutes, syncRoutes } from "./sync.mjs";
import { objectRoutes } from "./objects.mjs";
import { mediaObjectRoutes, messagingControlRoutes, messagingRoutes, messagingSockets } from "./messaging.mjs";
import { decideRoutes } from "./decide.mjs";
import { deviceRoutes } from "./devices.mjs";
import { discoveryControlRoutes, discoveryRoutes, serveFeed } from "./discovery.mjs";
import { scheduleRoutes } from "./schedule.mjs";
import { sharingRoutes } from "./sharing.mjs";
import { timelineRoutes } from "./timelines.mjs";
import { inviteRoutes } from "./invites.mjs";
import { roomRoutes, roomSockets } from "./rooms.mjs";
import { collabControlRoutes, collabRoutes, collabSockets } from "./collab.mjs";
import { GOOGLE, calendarControlRoutes, calendarRoutes } from "./calendars.mjs";
import { BODY_LIMIT, ContractViolation, Refusal, cookie, corsHeaders, parseCookies, preflightHeaders, readBody } from "./http.mjs";
import { DoubleState } from "./state.mjs";
import { ScriptedModel, modelControlRoutes, modelOf, tagsBody } from "./model.mjs";
import { ScriptedSearch, searchControlRoutes } from "./search.mjs";
import { openStore } from "./store.mjs";
import { addressedToLoopback, announcement, outboxPage } from "./local.mjs";

const UNSAFE = new Set(["POST", "PUT", "PATCH", "DELETE"]);
const RELAY_CAP = 5 * 1024 * 1024;
const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml",
  ".png": "image/png", ".wasm": "application/wasm", ".json": "application/json", ".woff2": "font/woff2", ".ico": "image/x-icon",
};

const relayRoute = {
  method: "GET", path: "/api/v1/fetch",
  async handle(c) {
    authenticate(c);
    const target = c.query.get("url");
    let url;
    try { url = new URL(target ?? ""); } catch { throw c.violation("url must be an absolute URL"); }
    // A test peer never reaches past the machine it runs on.
    if (!/^https?:$/.test(url.protocol) || !["127.0.0.1", "localhost", "[::1]"].includes(url.hostname)) {
      throw new Refusal(403, "relay_target_refused", { error: "The relay only fetches loopback addresses." });
    }
    const upstream = await fetch(url, { signal: AbortSignal.timeout(10_000), redirect: "manual" });
    const bytes = Buffer.from(await upstream.arrayBuffer());
    if (bytes.length > RELAY_CAP) throw new Refusal(502, "relay_too_large", { error: "The page is too large to relay." });
    return { status: upstream.status, raw: bytes, headers: { "Content-Type": upstream.headers.get("content-type") ?? "application/octet-stream" } };
  },
};

function compile(routes) {
  return routes.map((r) => {
    const names = [];
    const re = new RegExp("^" + r.path.replace(/:[a-z]+/g, (m) => { names.push(m.slice(1)); return "([^/]+)"; }) + "$");
    return { ...r, re, names };
  });
}

function match(table, method, path) {
  let pathMatched = false;
  for (const r of table) {
    const m = r.re.exec(path);
    if (!m) continue;
    pathMatched = true;
    if (r.method !== method) continue;
    const params = {};
    r.names.forEach((n, i) => { params[n] = decodeURIComponent(m[i + 1]); });
    return { route: r, params };
  }
  return { route: null, pathMatched };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function createDouble(options = {}) {
  const state = new DoubleState(options.config);
  const strict = !!options.strict;
  const origins = new Set(options.origins ?? []);
  const secure = !!options.secure;
  const serveDir = options.serveDir ? resolvePath(options.serveDir) : null;
  const api = compile([...authRoutes, ...vaultRoutes, ...syncRoutes, ...sharingRoutes, ...inviteRoutes, ...scopeRoutes, ...migrationRoutes, ...objectRoutes, ...mediaObjectRoutes, ...messagingRoutes, ...decideRoutes, ...deviceRoutes, ...discoveryRoutes, ...scheduleRoutes, ...roomRoutes, ...collabRoutes, ...timelineRoutes, ...calendarRoutes, relayRoute]);
  const control = options.control ? compile([...controlRoutes, ...modelControlRoutes, ...searchControlRoutes, ...calendarControlRoutes, ...discoveryControlRoutes, ...collabControlRoutes, ...messagingControlRoutes]) : [];
  const faults = new Map(); // "METHOD path" -> [fault]
  const requests = [];
  const violations = [];
  const log = options.log ?? (() => {});
  const model = new ScriptedModel();
  const search = new ScriptedSearch();
  const env = { state, faults, requests, violations, strict, model, search };
  // With a data folder every answer waits until what its request changed is
  // on disk; a store that cannot write ends the process before answering, so
  // nothing is acknowledged that a restart would not find.
  const store = options.dataDir ? openStore(options.dataDir, state) : null;
  const local = options.local ?? null; // { port, announce(line) }
  let announced = 0;

  function commit() {
    if (store) {
      try { store.commit(); } catch (e) { (options.onStoreFailure ?? ((err) => { throw err; }))(e); return false; }
    }
    if (local) {
      announced = Math.min(announced, state.outbox.length);
      while (announced < state.outbox.length) local.announce(announcement(state.outbox[announced++]));
    }
    return true;
  }

  // Object paths carry their key; a plan for "/objects/*" covers them all.
  function takeFault(method, path) {
    let list = faults.get(`${method} ${path}`);
    if (!list?.length && path.startsWith("/objects/")) list = faults.get(`${method} /objects/*`);
    if (!list?.length) return null;
    const f = list[0];
    if (--f.times <= 0) list.shift();
    return f;
  }

  function send(req, res, status, body, headers = {}, cookiesOut = []) {
    if (res.destroyed || res.headersSent) return;
    if (!commit()) { res.destroy(); return; }
    const h = { ...corsHeaders(req, origins), "Cache-Control": "no-store", ...headers, Date: new Date(state.now()).toUTCString() };
    if (cookiesOut.length) h["Set-Cookie"] = cookiesOut.map(([n, v, o]) => cookie(n, v, { ...o, secure }));
    let payload;
    if (Buffer.isBuffer(body)) payload = body;
    else if (typeof body === "string") payload = Buffer.from(body);
    else if (body === undefined || body === null) payload = Buffer.alloc(0);
    else { payload = Buffer.from(JSON.stringify(body)); h["Content-Type"] ??= "application/json"; }
    h["Content-Length"] = String(payload.length);
    res.writeHead(status, h);
    res.end(req.method === "HEAD" ? undefined : payload);
  }

  function refusalBody(e) {
    return { code: e.code, error: e.extra?.error ?? e.code, ...e.extra };
  }

  async function runApi(req, res, url, c) {
    const method = req.method;
    const { route, params, pathMatched } = match(api, method, url.pathname);
    if (!route) return send(req, res, pathMatched ? 405 : 404, { code: pathMatched ? "method_not_allowed" : "not_found", error: "Not found" });
    c.params = params;
    const fault = takeFault(method, url.pathname);
    if (fault?.delayMs) await sleep(fault.delayMs);
    if (fault?.drop === "before") { c.dropped = true; req.socket.destroy(); return; }

    const limit = route.bodyLimit ?? BODY_LIMIT;
    const { bytes, over, short, gone, size } = await readBody(req, limit);
    if (gone) { c.dropped = true; return; }
    if (over) throw c.violation(`body of ${size} bytes exceeds the limit of ${limit}`, 413, "payload_too_large");
    if (short) {
      // The rest never comes: the connection goes with the answer.
      res.setHeader("Connection", "close");
      throw c.violation(`body of ${size} bytes is shorter than its Content-Length`, 400, "invalid_request");
    }
    c.body = {};
    if (route.raw) c.rawBody = bytes;
    else if (bytes.length) {
      if (strict && !/^application\/json\b/i.test(req.headers["content-type"] ?? "")) throw c.violation("a JSON body needs Content-Type application/json");
      try { c.body = JSON.parse(bytes.toString("utf8")); } catch { throw c.violation("body is not valid JSON", 400, "invalid_json"); }
      if (!c.body || typeof c.body !== "object" || Array.isArray(c.body)) throw c.violation("body must be a JSON object", 400, "invalid_json");
    }
    // The played provider's own interface takes no CSRF header of ours.
    const provider = url.pathname.startsWith(`${GOOGLE}/calendar/`);
    if (strict && UNSAFE.has(method) && url.pathname.startsWith("/api/") && !provider && req.headers["x-ferngrove-csrf"] !== "1") throw c.violation("missing X-Ferngrove-CSRF: 1");
    const v = route.validate?.(c.body, c);
    if (v) throw c.violation(v);

    if (fault?.status) {
      const headers = fault.retryAfter !== undefined ? { "Retry-After": String(fault.retryAfter) } : {};
      return send(req, res, fault.status, { code: fault.code ?? "fault", error: fault.error ?? fault.code ?? "fault" }, headers);
    }
    const out = await route.handle(c);
    if (fault?.drop === "after-commit") { c.dropped = true; commit(); req.socket.destroy(); return; }
    if (out.raw) return send(req, res, out.status ?? 200, out.raw, out.headers, c.cookiesOut);
    let body = out.body;
    if (fault?.extend) body = { ...body, ...fault.extend };
    if (fault?.omit) { body = { ...body }; for (const k of fault.omit) delete body[k]; }
    if (fault?.body === "truncated" || fault?.body === "invalid-json") {
      const text = JSON.stringify(body);
      const broken = fault.body === "truncated" ? text.slice(0, Math.max(1, Math.floor(text.length / 2))) : `${text.slice(0, -1)},}`;
      return send(req, res, out.status ?? 200, broken, { "Content-Type": "application/json" }, c.cookiesOut);
    }
    return send(req, res, out.status ?? 200, body, out.headers, c.cookiesOut);
  }

  async function runControl(req, res, url, c) {
    const { route, params } = match(control, req.method, url.pathname);
    if (!route) return send(req, res, 404, { code: "not_found", error: "Not found" });
    c.params = params;
    const { bytes } = await readBody(req, 1024 * 1024);
    c.body = bytes.length ? JSON.parse(bytes.toString("utf8")) : {};
    const out = await route.handle(c, env);
    return send(req, res, out.status ?? 200, out.body ?? {});
  }

  // The scripted model's formats (model.mjs); the service's own route is
  // signed in and checked like every other API call.
  async function runModel(req, res, url, c, format) {
    const { bytes, over, size } = await readBody(req, 1024 * 1024);
    if (over) throw c.violation(`body of ${size} bytes exceeds the limit of 1048576`, 413, "payload_too_large");
    const headers = { ...corsHeaders(req, origins), Date: new Date(state.now()).toUTCString() };
    if (format === "ollama-tags") return send(req, res, 200, tagsBody());
    let body;
    try { body = JSON.parse(bytes.toString("utf8")); } catch { throw c.violation("body is not valid JSON", 400, "invalid_json"); }
    if (format === "service") {
      if (strict && req.headers["x-ferngrove-csrf"] !== "1") throw c.violation("missing X-Ferngrove-CSRF: 1");
      authenticate(c);
    }
    const turn = model.next(format, url.pathname + url.search, body, req.headers);
    await model.answer(format, turn, modelOf(format, url.pathname, body), res, headers);
  }

  function serveStatic(req, res, url) {
    const rel = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(serveDir, rel);
    if (!file.startsWith(serveDir) || !existsSync(file) || statSync(file).isDirectory()) file = join(serveDir, "index.html");
    return send(req, res, 200, readFileSync(file), { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-cache" });
  }

  async function handle(req, res) {
    const url = new URL(req.url, "http://double.invalid");
    const started = state.now();
    const c = {
      state, req, query: url.searchParams, cookies: parseCookies(req.headers.cookie), cookiesOut: [], body: {},
      webOrigin: options.webOrigin ?? req.headers.origin ?? `http${secure ? "s" : ""}://${req.headers.host}`,
      // The double's own origin as the client reached it (grant URLs).
      origin: `http${secure ? "s" : ""}://${req.headers.host}`,
      violation(detail, looseStatus = 400, looseCode = "invalid_request") {
        violations.push({ at: new Date(state.now()).toISOString(), method: req.method, path: url.pathname, detail });
        return strict ? new ContractViolation(detail) : new Refusal(looseStatus, looseCode, { error: detail });
      },
    };
    try {
      if (local && !addressedToLoopback(req, local.port)) return send(req, res, 421, { code: "misdirected_request", error: "This service answers only on 127.0.0.1." });
      if (req.method === "OPTIONS") return send(req, res, 204, null, preflightHeaders(req, origins));
      if (local && url.pathname === "/outbox" && req.method === "GET") {
        return send(req, res, 200, outboxPage(state.outbox), { "Content-Type": "text/html; charset=utf-8", "Content-Security-Policy": "default-src 'none'; style-src 'unsafe-inline'" });
      }
      if (url.pathname.startsWith("/__double/")) {
        if (!options.control) return send(req, res, 404, { code: "not_found", error: "Not found" });
        return await runControl(req, res, url, c);
      }
      const modelFormat = ScriptedModel.formatOf(req.method, url.pathname);
      if (modelFormat) return await runModel(req, res, url, c, modelFormat);
      const searchProvider = ScriptedSearch.providerOf(req.method, url.pathname);
      if (searchProvider) {
        const { bytes } = await readBody(req, 64 * 1024);
        let body = null;
        if (bytes.length) try { body = JSON.parse(bytes.toString("utf8")); } catch { throw c.violation("body is not valid JSON", 400, "invalid_json"); }
        const out = search.respond(searchProvider, url, req.headers, body);
        return send(req, res, out.status, out.body, out.headers);
      }
      if (url.pathname.startsWith("/api/") || url.pathname.startsWith("/objects/") || url.pathname.startsWith("/media-objects/")) return await runApi(req, res, url, c);
      if (url.pathname.startsWith("/feeds/") && (req.method === "GET" || req.method === "HEAD")) {
        const out = serveFeed(c, url.pathname);
        return send(req, res, out.status, out.raw, out.headers);
      }
      if (serveDir && (req.method === "GET" || req.method === "HEAD")) return serveStatic(req, res, url);
      return send(req, res, 404, { code: "not_found", error: "Not found" });
    } catch (e) {
      if (e instanceof ContractViolation) return send(req, res, 400, { code: "double_contract_violation", error: "double_contract_violation", detail: e.detail });
      if (e instanceof Refusal) return send(req, res, e.status, refusalBody(e), e.headers, c.cookiesOut);
      log(`internal error on ${req.method} ${url.pathname}: ${e?.stack ?? e}`);
      return send(req, res, 500, { code: "double_internal_error", error: String(e?.message ?? e) });
    } finally {
      // The log keeps method, path and status only: never a query, header or
      // body, where tokens and codes travel.
      if (!url.pathname.startsWith("/__double/")) {
        requests.push({ at: new Date(started).toISOString(), method: req.method, path: url.pathname, status: c.dropped ? 0 : res.statusCode });
        log(`${req.method} ${url.pathname} ${c.dropped ? "dropped" : res.statusCode}`);
      }
    }
  }

  // Room sockets come as HTTP upgrades; the log keeps their path and status
  // as it does for requests, never the ticket.
  const socketLog = {
    strict,
    log(line) {
      const [, path, status] = line.split(" ");
      requests.push({ at: new Date(state.now()).toISOString(), method: "WS", path, status: Number(status) });
      log(line);
    },
  };
  const sockets = roomSockets(state, socketLog);
  const collab = collabSockets(state, socketLog);
  const signals = messagingSockets(state, socketLog);

  function upgrade(req, socket, head) {
    if (local && !addressedToLoopback(req, local.port)) return socket.destroy();
    if (!collab.upgrade(req, socket, head) && !signals.upgrade(req, socket, head)) sockets.upgrade(req, socket, head);
  }

  return { handle, upgrade, state, faults, requests, violations, model };
}
