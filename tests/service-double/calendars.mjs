// Google Calendar connections: the service's code exchange and refresh, and
// the provider's authorization page and calendar interface, which a
// deployment that is not the production service serves under its own
// origin. The provider's side is played here: one calendar user who always
// agrees, a primary calendar, events with ETags.
import { createHash, randomBytes } from "node:crypto";
import { authenticate } from "./auth.mjs";
import { Refusal } from "./http.mjs";

export const GOOGLE = "/api/v1/integrations/google";
export const CALENDAR_USER = "calendar-user@example.test";
const CODE_TTL_MS = 5 * 60_000;
const ACCESS_TTL_S = 3600;

const token = (prefix) => prefix + randomBytes(24).toString("base64url");
const s256 = (v) => createHash("sha256").update(v).digest("base64url");
const text = (v) => typeof v === "string" && v !== "";

function calendarsOf(st) {
  st.google ??= { codes: new Map(), access: new Map(), refresh: new Map(), events: new Map(), seq: 0 };
  return st.google;
}

// The provider's bearer token, as its calendar interface checks it.
function providerUser(c) {
  const g = calendarsOf(c.state);
  const m = /^Bearer (\S+)$/.exec(c.req.headers.authorization ?? "");
  const t = m ? g.access.get(m[1]) : null;
  if (!t || t.expiresAt <= c.state.now()) throw new Refusal(401, "invalid_token", { error: "The access token is not valid." });
  return t.email;
}

function calendarOf(c) {
  const id = c.params.cal;
  if (id !== "primary" && id !== CALENDAR_USER) throw new Refusal(404, "not_found", { error: "No such calendar." });
  return CALENDAR_USER;
}

function tokens(g, email, now) {
  const access = token("gat_"), refresh = token("grt_");
  g.access.set(access, { email, expiresAt: now + ACCESS_TTL_S * 1000 });
  g.refresh.set(refresh, { email });
  return { accessToken: access, refreshToken: refresh, expiresIn: ACCESS_TTL_S, email };
}

const etagOf = (e) => `"${s256(JSON.stringify(e)).slice(0, 16)}"`;

function eventProblem(b) {
  if (!b.start || !b.end || (!text(b.start.dateTime) && !text(b.start.date)) || (!text(b.end.dateTime) && !text(b.end.date)))
    return "an event needs start and end, each with dateTime or date";
  if (b.summary !== undefined && typeof b.summary !== "string") return "summary must be a text";
  return undefined;
}

function stored(b, id, seq) {
  const e = { id, status: "confirmed", summary: b.summary ?? "", description: b.description, location: b.location,
    start: b.start, end: b.end, recurrence: b.recurrence, sequence: seq };
  return { ...e, etag: etagOf(e) };
}

export const calendarRoutes = [
  {
    // The provider's consent page, which agrees at once and sends the browser back.
    method: "GET", path: `${GOOGLE}/authorize`,
    validate(_b, c) {
      const q = c.query;
      if (q.get("response_type") !== "code") return "response_type must be code";
      if (!text(q.get("client_id"))) return "client_id is required";
      if (!text(q.get("state"))) return "state is required";
      if (q.get("code_challenge_method") !== "S256" || !/^[A-Za-z0-9_-]{43}$/.test(q.get("code_challenge") ?? "")) return "a S256 code_challenge is required";
      try { new URL(q.get("redirect_uri") ?? ""); } catch { return "redirect_uri must be an absolute URL"; }
      return undefined;
    },
    handle(c) {
      const q = c.query;
      const g = calendarsOf(c.state);
      const code = token("gac_");
      g.codes.set(code, { challenge: q.get("code_challenge"), redirectUri: q.get("redirect_uri"), expiresAt: c.state.now() + CODE_TTL_MS });
      const back = new URL(q.get("redirect_uri"));
      back.searchParams.set("code", code);
      back.searchParams.set("state", q.get("state"));
      return { status: 302, raw: "", headers: { Location: back.href } };
    },
  },
  {
    method: "POST", path: `${GOOGLE}/oauth/exchange`,
    validate: (b) => (!text(b.code) ? "code is required" : !/^[A-Za-z0-9._~-]{43,128}$/.test(b.codeVerifier ?? "") ? "codeVerifier must be 43 to 128 unreserved characters"
      : !text(b.redirectUri) ? "redirectUri is required" : undefined),
    handle(c) {
      authenticate(c);
      const g = calendarsOf(c.state);
      const held = g.codes.get(c.body.code);
      g.codes.delete(c.body.code);
      if (!held || held.expiresAt <= c.state.now() || held.redirectUri !== c.body.redirectUri || held.challenge !== s256(c.body.codeVerifier))
        throw new Refusal(400, "invalid_grant", { error: "The authorization code is not valid." });
      return { body: tokens(g, CALENDAR_USER, c.state.now()) };
    },
  },
  {
    method: "POST", path: `${GOOGLE}/oauth/refresh`,
    validate: (b) => (!text(b.refreshToken) ? "refreshToken is required" : undefined),
    handle(c) {
      authenticate(c);
      const g = calendarsOf(c.state);
      const held = g.refresh.get(c.body.refreshToken);
      if (!held) throw new Refusal(400, "invalid_grant", { error: "The refresh token is not valid." });
      g.refresh.delete(c.body.refreshToken);
      return { body: tokens(g, held.email, c.state.now()) };
    },
  },
  {
    method: "GET", path: `${GOOGLE}/calendar/v3/users/me/calendarList`,
    handle(c) {
      const email = providerUser(c);
      return { body: { items: [{ id: email, summary: email, primary: true, backgroundColor: "#4285f4", accessRole: "owner" }] } };
    },
  },
  {
    method: "GET", path: `${GOOGLE}/calendar/v3/calendars/:cal/events`,
    handle(c) {
      providerUser(c);
      calendarOf(c);
      const from = Date.parse(c.query.get("timeMin") ?? ""), to = Date.parse(c.query.get("timeMax") ?? "");
      const at = (t) => Date.parse(t.dateTime ?? `${t.date}T00:00:00Z`);
      const items = [...calendarsOf(c.state).events.values()]
        .filter((e) => (Number.isNaN(to) || at(e.start) < to) && (Number.isNaN(from) || at(e.end) > from || e.recurrence));
      return { body: { items } };
    },
  },
  {
    method: "POST", path: `${GOOGLE}/calendar/v3/calendars/:cal/events`,
    validate: eventProblem,
    handle(c) {
      providerUser(c);
      calendarOf(c);
      const g = calendarsOf(c.state);
      const e = stored(c.body, `gev${++g.seq}`, 0);
      g.events.set(e.id, e);
      return { body: e };
    },
  },
  {
    method: "PUT", path: `${GOOGLE}/calendar/v3/calendars/:cal/events/:id`,
    validate: eventProblem,
    handle(c) {
      providerUser(c);
      calendarOf(c);
      const g = calendarsOf(c.state);
      const was = g.events.get(c.params.id);
      if (!was) throw new Refusal(404, "not_found", { error: "No such event." });
      const want = c.req.headers["if-match"];
      if (want && want !== was.etag) throw new Refusal(412, "precondition_failed", { error: "The event was changed." });
      const e = stored(c.body, was.id, was.sequence + 1);
      g.events.set(e.id, e);
      return { body: e };
    },
  },
  {
    method: "DELETE", path: `${GOOGLE}/calendar/v3/calendars/:cal/events/:id`,
    handle(c) {
      providerUser(c);
      calendarOf(c);
      const g = calendarsOf(c.state);
      const was = g.events.get(c.params.id);
      if (!was) throw new Refusal(404, "not_found", { error: "No such event." });
      const want = c.req.headers["if-match"];
      if (want && want !== was.etag) throw new Refusal(412, "precondition_failed", { error: "The event was changed." });
      g.events.delete(was.id);
      return { status: 204, raw: "" };
    },
  },
];

// Control: an event put into the played calendar as another client would.
export const calendarControlRoutes = [
  {
    method: "POST", path: "/__double/google/events",
    handle(c) {
      const g = calendarsOf(c.state);
      const e = stored(c.body, `gev${++g.seq}`, 0);
      g.events.set(e.id, e);
      return { body: e };
    },
  },
  {
    method: "GET", path: "/__double/google/events",
    handle(c) { return { body: { items: [...calendarsOf(c.state).events.values()] } }; },
  },
];
