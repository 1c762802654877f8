// The double's decision route: deterministic answers by question type, the
// account's repeat answered from its cache, and what strict mode refuses.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startDouble } from "./spawn.mjs";
import { client } from "./testing.mjs";
import { COST_PER_QUESTION_MICRO, DECIDE_PATH } from "./decide.mjs";

const device = (n) => ({ deviceName: `Desktop ${n}`, platform: "linux", fingerprint: `fp_${String(n).padStart(16, "0")}`, clientMode: "native" });
let d;
let n = 0;
before(async () => { d = await startDouble(["--strict", "--control"]); });
after(() => d.stop());
beforeEach(() => d.control("POST", "reset"));
const call = (...args) => client(d.url).call(...args);

async function signedIn() {
  const email = `d${++n}@x.test`;
  await call("POST", "/api/v2/auth/magic-link", { email, platform: "desktop" });
  const { messages } = await d.control("GET", `outbox?to=${encodeURIComponent(email)}`);
  const s = (await call("POST", "/api/v1/auth/verify", { token: messages.at(-1).code, device: device(n) })).json;
  return { authorization: `Bearer ${s.accessToken}`, "x-ferngrove-csrf": "1" };
}

const QUESTIONS = {
  urgent: { type: "yesNo", question: "Is this urgent?" },
  lane: { type: "pick", question: "Which lane?", criteria: { home: "At home", work: "At work" } },
  effort: { type: "scale", question: "How much effort?", criteria: ["little", "some", "a lot"] },
};
const ask = (auth, body) => call("POST", DECIDE_PATH, { key: "d0123456789abcd", state: { title: "Tax" }, questions: QUESTIONS, ...body }, auth);

describe("decisions", () => {
  test("answers each type in its form, the same each time, a repeat from the cache", async () => {
    const auth = await signedIn();
    const first = await ask(auth);
    assert.equal(first.status, 200, first.text);
    const { answers, costMicro, cached } = first.json;
    assert.ok(answers.urgent >= 0 && answers.urgent <= 1, `probability ${answers.urgent}`);
    assert.ok(["home", "work"].includes(answers.lane), `option ${answers.lane}`);
    assert.ok([0, 1, 2].includes(answers.effort), `step ${answers.effort}`);
    assert.deepEqual([costMicro, cached], [3 * COST_PER_QUESTION_MICRO, false]);
    const again = await ask(auth);
    assert.deepEqual(again.json, { answers, costMicro: 0, cached: true });
    // Another state is another decision, answered anew (not from the cache).
    const other = await ask(auth, { state: { title: "Rent" } });
    assert.equal(other.json.cached, false);
    assert.deepEqual(other.json.answers, answers, "answers follow the key and the questions");
  });

  test("needs a signed-in session", async () => {
    const r = await call("POST", DECIDE_PATH, { key: "d0123456789abcd", state: null, questions: QUESTIONS }, { "x-ferngrove-csrf": "1" });
    assert.equal(r.status, 401);
  });

  test("strict mode refuses a request that breaks the rules", async () => {
    const auth = await signedIn();
    const cases = [
      [{ key: "k1" }, /key/],
      [{ questions: {} }, /1 to 20/],
      [{ questions: { a: { type: "maybe", question: "?" } } }, /type/],
      [{ questions: { a: { type: "pick", question: "Which?", criteria: { only: "one" } } } }, /two options/],
      [{ questions: { a: { type: "scale", question: "How?", criteria: "low" } } }, /two steps/],
      [{ questions: { a: { type: "yesNo", question: " " } } }, /non-empty/],
    ];
    for (const [body, detail] of cases) {
      const r = await ask(auth, body);
      assert.equal(r.status, 400, JSON.stringify(body));
      assert.equal(r.json.code, "double_contract_violation");
      assert.match(r.json.detail, detail);
    }
    const noState = await call("POST", DECIDE_PATH, { key: "d0123456789abcd", questions: QUESTIONS }, auth);
    assert.match(noState.json.detail, /state/);
  });
});
