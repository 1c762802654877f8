// What the booking page says for every answer of the service and every
// refusal of the engine, and what it sends: no credentials, no cache, the
// bot-check header only with a token, never a malformed proof.
import { describe, expect, it } from "vitest";
import { TEXT, claimAnswer, planFailure, postClaim, readSeed, slugFromPath } from "./guest";

const reply = (status: number, body: unknown) => async () => new Response(body === undefined ? "" : JSON.stringify(body), { status });

describe("claim answers", () => {
  it.each([
    [201, { claimId: "c_1" }, "booked"],
    [200, { claimId: "c_1" }, "booked"],
    [201, {}, TEXT.server],
    [409, { code: "snapshot_stale" }, TEXT.changed],
    [409, { code: "slot_unavailable" }, TEXT.taken],
    [409, { code: "slot_unknown" }, TEXT.taken],
    [409, { code: "other" }, TEXT.server],
    [410, { code: "link_revoked" }, TEXT.unavailable],
    [429, {}, TEXT.rateLimited],
    [507, {}, TEXT.full],
    [413, {}, TEXT.noteTooLong],
    [403, { code: "turnstile_missing" }, TEXT.human],
    [403, { code: "turnstile_rejected" }, TEXT.human],
    [403, { code: "proof_invalid" }, TEXT.server],
    [500, null, TEXT.server],
  ])("%i %j", (status, body, want) => {
    const r = claimAnswer(status, body);
    expect(r.booked ? "booked" : r.text).toBe(want);
  });
  it("reloads the times exactly when the answer says they changed", () => {
    const reloads = [[409, "snapshot_stale"], [409, "slot_unavailable"], [409, "slot_unknown"], [410, ""], [429, ""], [507, ""]]
      .map(([s, code]) => { const r = claimAnswer(Number(s), { code }); return !r.booked && r.reload; });
    expect(reloads).toEqual([true, true, true, false, false, false]);
  });
});

describe("planning failures", () => {
  it.each([
    ["scheduling_invalid_booking: booking is invalid: the email address is not valid", "The email address is not valid."],
    ["scheduling_slot_taken: that time is no longer open", TEXT.taken],
    ["scheduling_slot_not_offered", TEXT.taken],
    ["scheduling_slot_in_past: x", TEXT.inPast],
    ["scheduling_snapshot_expired: x", TEXT.refreshed],
    ["scheduling_booking_too_large: x", TEXT.noteTooLong],
    ["schedule_proof_malformed", TEXT.prepare],
    ["anything else", TEXT.prepare],
  ])("%s", (message, text) => expect(planFailure(new Error(message)).text).toBe(text));
});

describe("requests", () => {
  it("reads the snapshot without credentials or cache and checks its shape", async () => {
    const seen: RequestInit[] = [];
    const ok = await readSeed("https://s.test", "abc", async (_u, init) => { seen.push(init!); return new Response(JSON.stringify({ ciphertext: "x", openSlotIds: ["a"], version: 2 })); });
    expect(ok).toEqual({ ok: true, seed: { ciphertext: "x", openSlotIds: ["a"], version: 2 } });
    expect(seen[0]).toMatchObject({ credentials: "omit", cache: "no-store" });
    const cases: [number, unknown, string][] = [
      [410, {}, TEXT.unavailable], [429, {}, TEXT.rateLimited], [500, {}, TEXT.server],
      [200, { ciphertext: "x", openSlotIds: "a", version: 1 }, TEXT.server], [200, { ciphertext: "x", openSlotIds: [], version: 1.5 }, TEXT.server],
    ];
    for (const [status, body, text] of cases) expect(await readSeed("https://s.test", "abc", reply(status, body))).toEqual({ ok: false, text });
    expect(await readSeed("https://s.test", "abc", async () => { throw new TypeError("offline"); })).toEqual({ ok: false, text: TEXT.server });
  });

  it("posts the sealed booking as base64 of its JSON, with the bot-check header only when there is a token", async () => {
    const sent: { url: string; init: RequestInit }[] = [];
    const capture = async (url: string, init?: RequestInit) => { sent.push({ url, init: init! }); return new Response(JSON.stringify({ claimId: "c_1" }), { status: 201 }); };
    const sealed = { version: 3, slotId: "s1", sealedBooking: { v: 1, box: "ü" }, proof: "a".repeat(64) };
    expect(await postClaim("https://s.test", "slug", sealed, undefined, capture)).toEqual({ booked: true, claimId: "c_1" });
    await postClaim("https://s.test", "slug", sealed, "tok", capture);
    expect(sent[0].url).toBe("https://s.test/api/v1/schedule/slug/claims");
    const body = JSON.parse(sent[0].init.body as string);
    expect(new TextDecoder().decode(Uint8Array.from(atob(body.sealedBooking), (c) => c.charCodeAt(0)))).toBe(JSON.stringify(sealed.sealedBooking));
    expect(body).toMatchObject({ version: 3, slotId: "s1", proof: sealed.proof });
    expect((sent[0].init.headers as Record<string, string>)["X-Turnstile-Token"]).toBeUndefined();
    expect((sent[1].init.headers as Record<string, string>)["X-Turnstile-Token"]).toBe("tok");
    for (const proof of ["A".repeat(64), "a".repeat(63), "a".repeat(65), "g".repeat(64)])
      await expect(postClaim("https://s.test", "slug", { ...sealed, proof }, undefined, capture)).rejects.toThrow("schedule_proof_malformed");
    expect(sent).toHaveLength(2);
  });

  it("takes the slug of one path segment only", () => {
    expect(slugFromPath("/schedule/abc")).toBe("abc");
    expect(slugFromPath("/schedule/abc/")).toBe("abc");
    expect(slugFromPath("/schedule/abc/def")).toBeNull();
    expect(slugFromPath("/schedule/")).toBeNull();
  });
});
