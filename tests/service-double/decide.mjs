// Decisions for scripts' fg.decide questions: answered from a digest of the
// account, the decision's key and each question, so the same question
// always gets the same answer, and a decision asked again by the same
// account is answered from the account's cache (marked cached, at no
// cost). No model runs.
import { createHash } from "node:crypto";
import { authenticate } from "./auth.mjs";

export const DECIDE_PATH = "/api/v1/oru/decide";
export const COST_PER_QUESTION_MICRO = 150;
export const MAX_QUESTIONS = 20;
const KEY = /^d[0-9a-f]{14}$/;
const TYPES = new Set(["yesNo", "pick", "scale"]);

const text = (v) => typeof v === "string" && v.trim() !== "";

// The first break of the request's rules, or undefined.
export function decideProblem(body) {
  if (!text(body.key) || !KEY.test(body.key)) return "key must be the engine's decision key (\"d\" and 14 hex digits)";
  if (!("state" in body)) return "state is required (null for none)";
  const q = body.questions;
  if (!q || typeof q !== "object" || Array.isArray(q)) return "questions must be an object of questions by id";
  const ids = Object.keys(q);
  if (ids.length === 0 || ids.length > MAX_QUESTIONS) return `questions must hold 1 to ${MAX_QUESTIONS} questions`;
  for (const id of ids) {
    const one = q[id];
    if (!one || typeof one !== "object" || !TYPES.has(one.type)) return `question ${id}: type must be "yesNo", "pick" or "scale"`;
    if (!text(one.question)) return `question ${id}: question must be a non-empty text`;
    if (one.type === "pick") {
      const c = one.criteria;
      if (!c || typeof c !== "object" || Array.isArray(c) || Object.keys(c).length < 2 || !Object.values(c).every(text))
        return `question ${id}: a pick needs at least two options as criteria (option id to meaning)`;
    }
    if (one.type === "scale" && (!Array.isArray(one.criteria) || one.criteria.length < 2 || !one.criteria.every(text)))
      return `question ${id}: a scale needs at least two steps as criteria, lowest first`;
  }
  return undefined;
}

const digest = (...parts) => createHash("sha256").update(JSON.stringify(parts)).digest();

// yesNo: a probability in thousandths; pick: an option id (in the order
// given); scale: a step index.
export function answerOf(accountId, key, id, q) {
  const n = digest(accountId, key, id, q.question).readUInt32BE(0);
  if (q.type === "yesNo") return (n % 1001) / 1000;
  if (q.type === "pick") { const options = Object.keys(q.criteria); return options[n % options.length]; }
  return n % q.criteria.length;
}

export const decideRoutes = [
  {
    method: "POST", path: DECIDE_PATH,
    validate: decideProblem,
    handle(c) {
      const { account } = authenticate(c);
      const cache = c.state.decisions;
      const asked = digest(account.id, c.body.key, c.body.state, c.body.questions).toString("base64url");
      const held = cache.get(asked);
      if (held) return { body: { answers: held, costMicro: 0, cached: true } };
      const answers = {};
      for (const [id, q] of Object.entries(c.body.questions)) answers[id] = answerOf(account.id, c.body.key, id, q);
      cache.set(asked, answers);
      return { body: { answers, costMicro: COST_PER_QUESTION_MICRO * Object.keys(answers).length, cached: false } };
    },
  },
];
