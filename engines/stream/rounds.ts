// A script's run to its end: the engine runs it over the input; a run that
// paused on decisions gets them answered by the caller's provider and runs
// again from the start with every answer so far, for at most
// MAX_DECISION_ROUNDS rounds that asked. The engine keeps the clock and the
// random source fixed by the input, so a rerun reaches the same questions
// under the same keys.

export const MAX_DECISION_ROUNDS = 8;

export type QuestionType = "yesNo" | "pick" | "scale";
export interface Question {
  type: QuestionType;
  question: string;
  // pick: option id -> meaning; scale: steps from the lowest upward.
  criteria?: Record<string, string> | string[];
}
export interface PendingDecision {
  key: string;
  questions: Record<string, Question>;
  state: unknown;
}

// The answers by question id: a probability for yesNo, an option id for
// pick, a step index for scale.
export type Answers = Record<string, unknown>;
export interface Decided {
  answers: Answers;
  costMicro?: number;
  cached?: boolean;
}
export type DecisionProvider = (decision: PendingDecision) => Promise<Decided>;

export type LogLevel = "log" | "info" | "warn" | "error";
export interface LogLine {
  level: LogLevel;
  message: string;
}
export type Target = { handle: string; kind: string } | { kind: string; id: string };
export type Mutation =
  | { kind: "createFile"; handle: string; title: string; content: string; format: string }
  | { kind: "createTask"; handle: string; title: string; priority: number | null }
  | { kind: "completeTask"; target: Target; title: string | null }
  | {
      kind: "createEvent";
      handle: string;
      title: string;
      start: string;
      end: string;
      allDay: boolean;
      location: string | null;
      description: string | null;
    }
  | { kind: "instantiateTemplate"; handle: string; slot: string; title: string }
  | { kind: "addTags"; target: Target; tags: string[] }
  | { kind: "link"; from: Target; to: Target };

// One engine run's result.
export interface StreamResult {
  logs: LogLine[];
  mutations: Mutation[];
  error?: string;
  suspended?: boolean;
  pendingDecisions?: PendingDecision[];
}

export interface DecisionRound {
  key: string;
  questionIds: string[];
  stateBytes: number;
  costMicro: number;
  cached: boolean;
}

export interface StreamRun {
  ok: boolean;
  mutations: Mutation[];
  logs: LogLine[];
  error?: string;
  decisions: DecisionRound[];
}

export const roundsText = (max = MAX_DECISION_ROUNDS) =>
  `This script asked for decisions in more than ${max} rounds; batch its questions into fewer fg.decide calls.`;
export const noProviderText = (n: number) =>
  `This script asks for ${n} decision${n === 1 ? "" : "s"}, and decisions are not available here.`;
export const UNDESCRIBED_DECISION = "This script is waiting on a decision the engine did not describe.";

const utf8Bytes = (s: string) => {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
};

// `run` is the engine's runStream, or anything answering the same (a
// worker's), synchronous or not. `input` is the snapshot object; its
// `decisions` are filled in here.
export async function runRounds(
  run: (code: string, input: string) => string | Promise<string>,
  code: string,
  input: Record<string, unknown>,
  provider?: DecisionProvider,
): Promise<StreamRun> {
  const decisions: Record<string, Answers> = {};
  const rounds: DecisionRound[] = [];
  let asked = 0;
  for (;;) {
    const result = JSON.parse(await run(code, JSON.stringify({ ...input, decisions }))) as StreamResult;
    const stop = (error: string): StreamRun => ({ ok: false, mutations: [], logs: result.logs, error, decisions: rounds });
    if (!result.suspended) {
      const error = result.error;
      return { ok: error === undefined, mutations: result.mutations, logs: result.logs, error, decisions: rounds };
    }
    const pending = result.pendingDecisions ?? [];
    if (pending.length === 0) return stop(UNDESCRIBED_DECISION);
    if (!provider) return stop(noProviderText(pending.length));
    if (++asked > MAX_DECISION_ROUNDS) return stop(roundsText());
    for (const decision of pending) {
      const got = await provider(decision);
      decisions[decision.key] = got.answers;
      rounds.push({
        key: decision.key,
        questionIds: Object.keys(decision.questions),
        stateBytes: utf8Bytes(JSON.stringify(decision.state ?? null)),
        costMicro: got.costMicro ?? 0,
        cached: got.cached ?? false,
      });
    }
  }
}
