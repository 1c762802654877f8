// Request and answer helpers of the service double: bounded JSON bodies,
// cookies, credentialed CORS for the allowed origins, and the refusal that
// strict mode gives a request breaking the contract.

export const BODY_LIMIT = 64 * 1024;

export const ALLOWED_HEADERS = [
  "Content-Type", "Authorization", "X-Ferngrove-CSRF", "X-Device-ID", "X-Vault-Challenge", "X-Vault-Proof",
  "X-Turnstile-Token", "X-FG-Fetch-Session", "X-FG-Fetch-Ticket", "X-Fetch-Policy", "X-Fetch-Control", "Range", "x-amz-acl", "If-Match",
];
export const EXPOSED_HEADERS = ["Retry-After", "Content-Range", "Date"];

// A failure a handler throws; the router turns it into a JSON answer.
export class Refusal extends Error {
  constructor(status, code, extra = {}, headers = {}) {
    super(code);
    this.status = status;
    this.code = code;
    this.extra = extra;
    this.headers = headers;
  }
}

export class ContractViolation extends Error {
  constructor(detail) {
    super(detail);
    this.detail = detail;
  }
}

// How long a body may go without a byte before it is taken as cut short.
export const BODY_WAIT_MS = 5_000;

// The body, or why it is refused: over the limit (a declared length over
// it is refused before a byte is read), or shorter than its declared
// Content-Length once no byte came for BODY_WAIT_MS (instead of holding the
// request open until the client gives up); `gone` when the client closed
// the connection before the body ended.
export function readBody(req, limit = BODY_LIMIT, waitMs = BODY_WAIT_MS) {
  const declared = req.headers["content-length"] === undefined ? null : Number(req.headers["content-length"]);
  if (declared !== null && declared > limit) return Promise.resolve({ bytes: Buffer.alloc(0), over: true, short: false, size: declared });
  // Gone already while the request waited (a delay before it is read).
  if (req.destroyed && !req.readableEnded) return Promise.resolve({ bytes: Buffer.alloc(0), over: false, short: false, gone: true, size: 0 });
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let over = false;
    const cut = () => resolve({ bytes: Buffer.alloc(0), over: false, short: true, size });
    let timer = setTimeout(cut, waitMs);
    req.on("data", (c) => {
      clearTimeout(timer);
      timer = setTimeout(cut, waitMs);
      size += c.length;
      if (size > limit) over = true;
      else chunks.push(c);
    });
    let ended = false;
    req.on("end", () => { ended = true; clearTimeout(timer); resolve({ bytes: Buffer.concat(chunks), over, short: false, size }); });
    // A client that went away (a page reloaded or signed out mid-request)
    // broke no contract: there is no one to answer.
    req.on("close", () => { if (!ended) { clearTimeout(timer); resolve({ bytes: Buffer.alloc(0), over: false, short: false, gone: true, size }); } });
    req.on("error", (e) => { clearTimeout(timer); if (req.destroyed) resolve({ bytes: Buffer.alloc(0), over: false, short: false, gone: true, size }); else reject(e); });
  });
}

export function parseCookies(header) {
  const out = {};
  for (const part of (header ?? "").split(";")) {
    const i = part.indexOf("=");
    if (i > 0) out[part.slice(0, i).trim()] = decodeURIComponent(part.slice(i + 1).trim());
  }
  return out;
}

export function cookie(name, value, { path, maxAge, secure, sameSite = "Lax" }) {
  const parts = [`${name}=${encodeURIComponent(value)}`, `Path=${path}`, "HttpOnly", `SameSite=${sameSite}`];
  if (maxAge !== undefined) parts.push(`Max-Age=${Math.max(0, Math.floor(maxAge))}`);
  if (secure) parts.push("Secure");
  return parts.join("; ");
}

// Exact-origin CORS: only listed origins get an answer they can read, with
// credentials. Same-origin requests (the demo serving the front end) carry
// no Origin header or their own, and need nothing.
export function corsHeaders(req, allowedOrigins) {
  const origin = req.headers.origin;
  if (!origin || !allowedOrigins.has(origin)) return {};
  return {
    "Access-Control-Allow-Origin": origin,
    "Access-Control-Allow-Credentials": "true",
    "Access-Control-Expose-Headers": EXPOSED_HEADERS.join(", "),
    Vary: "Origin",
  };
}

export function preflightHeaders(req, allowedOrigins) {
  const base = corsHeaders(req, allowedOrigins);
  if (!base["Access-Control-Allow-Origin"]) return base;
  return {
    ...base,
    "Access-Control-Allow-Methods": "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS",
    "Access-Control-Allow-Headers": ALLOWED_HEADERS.join(", "),
    "Access-Control-Max-Age": "600",
  };
}
