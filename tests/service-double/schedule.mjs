// Scheduling links: the owner publishes a sealed snapshot of a link's open
// times with an opaque description of its slots; guests read it without
// credentials and post sealed claims. The double runs the service's side of
// the record store engine's scheduling family itself (loaded from the built
// engines), so it keeps the open list, checks each claim's proof and closes
// what a booking overlaps exactly as the engine says, and never sees a time,
// a name or the link's secret (which stays in the link's fragment).
import { existsSync, readFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { authenticate } from "./auth.mjs";
import { Refusal } from "./http.mjs";

const DEFAULT_DIST = fileURLToPath(new URL("../../build/engines-dist", import.meta.url));
const SLUG = /^[A-Za-z0-9_-]{22}$/;
const WINDOW_MS = 60_000;
const PUBLICATION_LIMIT = 8 * 1024 * 1024;

let engine = null;
// The store engine from the built engines (--engines DIR, else
// FG_ENGINES_DIST, else the checkout's build/engines-dist), once.
async function scheduling(st) {
  if (engine) return engine;
  const dist = st.config.enginesDist ?? process.env.FG_ENGINES_DIST ?? DEFAULT_DIST;
  const wasm = join(dist, "store", "ferngrove_store.wasm");
  if (!existsSync(wasm)) throw new Refusal(503, "schedule_engine_missing", { error: "Scheduling links need the built store engine." });
  engine = (async () => {
    const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
    const { createStoreModule } = await import(pathToFileURL(join(dist, "store", "module.js")).href);
    return createStoreModule(await glue.loadEngine(new Uint8Array(readFileSync(wasm))));
  })();
  return engine;
}

export function scheduleOf(st) {
  st.schedule ??= { links: {}, hits: {} };
  return st.schedule;
}

// The engine's failures read "code: detail"; the code decides the answer.
const CLAIM_STATUS = {
  claim_invalid: 400, schedule_proof_malformed: 400, booking_too_large: 413, proof_invalid: 403, link_revoked: 410,
  snapshot_stale: 409, slot_unknown: 409, slot_unavailable: 409, capacity_reached: 507,
};
const PUBLISH_STATUS = { publication_invalid: 400, publication_unsupported: 400, publication_too_large: 413, version_stale: 409, link_revoked: 410 };

function engineRefusal(e, table) {
  const message = String(e?.message ?? e);
  const code = message.split(":")[0];
  if (!(code in table)) throw e;
  return new Refusal(table[code], code, { error: message });
}

function call(fn, table) {
  try { return fn(); } catch (e) { throw engineRefusal(e, table); }
}

// Requests per link and minute, reads and claims counted apart.
function limitRate(c, slug, kind, perMinute) {
  const m = scheduleOf(c.state);
  const now = c.state.now();
  const key = `${kind} ${slug}`;
  const hits = (m.hits[key] ?? []).filter((t) => t > now - WINDOW_MS);
  if (hits.length >= perMinute) {
    throw new Refusal(429, "rate_limited", { error: "Too many requests.", retryAfter: 60 }, { "Retry-After": "60" });
  }
  hits.push(now);
  m.hits[key] = hits;
}

function slugOf(c) {
  const slug = c.params.slug;
  if (!SLUG.test(slug)) throw new Refusal(404, "link_not_found", { error: "This link could not be found." });
  return slug;
}

function published(c, slug) {
  const link = scheduleOf(c.state).links[slug];
  if (!link || (!link.state && !link.revoked)) throw new Refusal(404, "link_not_found", { error: "This link could not be found." });
  if (link.revoked) throw new Refusal(410, "link_revoked", { error: "This link is no longer available." });
  return link;
}

function owned(c, slug) {
  const { account } = authenticate(c);
  const link = scheduleOf(c.state).links[slug];
  if (link && link.owner !== account.accountId) throw new Refusal(403, "schedule_not_yours", { error: "This link belongs to another account." });
  return { account, link };
}

function botCheck(c) {
  if (!c.state.config.botCheck) return;
  const token = c.req.headers["x-turnstile-token"];
  if (!token) throw new Refusal(403, "turnstile_missing", { error: "The bot check is missing." });
  if (!c.state.botTokens.delete(token)) throw new Refusal(403, "turnstile_rejected", { error: "The bot check did not pass." });
}

const iso = (c) => new Date(c.state.now()).toISOString();

function summary(slug, link, store) {
  const open = link.state && !link.revoked ? JSON.parse(store.v2SchedulingSnapshotSeed(link.state)).openSlotIds.length : 0;
  const s = link.state ? JSON.parse(link.state) : null;
  return {
    slug, version: s?.version ?? 0, publishedAt: s?.publishedAt ?? null, validUntil: s?.validUntil ?? null,
    coverage: s?.coverage ?? null, openSlots: open, claims: link.claims.length, revoked: !!link.revoked,
  };
}

export const scheduleRoutes = [
  {
    // The guest's read: no session, no cookie needed, never cached.
    method: "GET", path: "/api/v1/schedule/:slug",
    async handle(c) {
      const store = await scheduling(c.state);
      const slug = slugOf(c);
      limitRate(c, slug, "read", c.state.config.scheduleReadsPerMinute);
      const link = published(c, slug);
      return { body: JSON.parse(call(() => store.v2SchedulingSnapshotSeed(link.state), CLAIM_STATUS)) };
    },
  },
  {
    method: "POST", path: "/api/v1/schedule/:slug/claims",
    async handle(c) {
      const store = await scheduling(c.state);
      const slug = slugOf(c);
      limitRate(c, slug, "claim", c.state.config.scheduleClaimsPerMinute);
      const link = published(c, slug);
      botCheck(c);
      const claim = call(() => store.v2SchedulingOpenClaim(c.body), CLAIM_STATUS);
      call(() => store.v2SchedulingVerifyBooking(link.state, claim, iso(c)), CLAIM_STATUS);
      const { slotId } = JSON.parse(claim);
      const applied = JSON.parse(call(() => store.v2SchedulingSlotConflicts(link.state, slotId), CLAIM_STATUS));
      const claimId = "c_" + randomBytes(12).toString("hex");
      const entry = { claimId, slotId, sealedBooking: c.body.sealedBooking, receivedAt: iso(c) };
      link.claims.push(entry);
      applied.state.claims = link.claims.map(({ claimId: id, slotId: s }) => ({ claimId: id, slotId: s }));
      link.state = JSON.stringify(applied.state);
      return { status: 201, body: { claimId, slotId } };
    },
  },
  {
    method: "GET", path: "/api/v1/schedule",
    async handle(c) {
      const store = await scheduling(c.state);
      const { account } = authenticate(c);
      const links = Object.entries(scheduleOf(c.state).links).filter(([, l]) => l.owner === account.accountId);
      return { body: { links: links.map(([slug, l]) => summary(slug, l, store)) } };
    },
  },
  {
    // A link bookable a year ahead publishes thousands of slots.
    method: "PUT", path: "/api/v1/schedule/:slug", bodyLimit: PUBLICATION_LIMIT,
    async handle(c) {
      const store = await scheduling(c.state);
      const slug = slugOf(c);
      const { account, link } = owned(c, slug);
      if (link?.revoked) throw new Refusal(410, "link_revoked", { error: "This link was revoked." });
      if (c.body.slug !== slug) throw new Refusal(400, "publication_invalid", { error: "publication_invalid: another link's slug" });
      const state = call(() => store.v2SchedulingPublishLink(link?.state ?? null, c.body, iso(c)), PUBLISH_STATUS);
      const entry = link ?? { owner: account.accountId, claims: [], revoked: false };
      entry.state = state;
      scheduleOf(c.state).links[slug] = entry;
      return { body: summary(slug, entry, store) };
    },
  },
  {
    method: "GET", path: "/api/v1/schedule/:slug/coverage",
    async handle(c) {
      const store = await scheduling(c.state);
      const slug = slugOf(c);
      const { link } = owned(c, slug);
      if (!link) throw new Refusal(404, "link_not_found", { error: "This link could not be found." });
      return { body: summary(slug, link, store) };
    },
  },
  {
    method: "GET", path: "/api/v1/schedule/:slug/claims",
    handle(c) {
      const slug = slugOf(c);
      const { link } = owned(c, slug);
      return { body: { claims: link ? link.claims : [] } };
    },
  },
  {
    // Revoking works for a link never published too, so no later
    // publication can bring it back.
    method: "DELETE", path: "/api/v1/schedule/:slug",
    async handle(c) {
      const store = await scheduling(c.state);
      const slug = slugOf(c);
      const { account, link } = owned(c, slug);
      const entry = link ?? { owner: account.accountId, claims: [], state: null };
      entry.revoked = true;
      if (entry.state) {
        const s = JSON.parse(entry.state);
        s.revoked = true;
        entry.state = JSON.stringify(s);
      }
      scheduleOf(c.state).links[slug] = entry;
      return { body: summary(slug, entry, store) };
    },
  },
];
