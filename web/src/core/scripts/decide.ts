// Answers to a script's fg.decide questions, from the service: one request
// per pending decision, its key, state and questions as the engine listed
// them. Without a signed-in session there is no provider, and the run
// stops with the engine loop's text for that.
import type { DecisionProvider, PendingDecision } from "@ferngrove/stream-wasm/module";
import { apiFetch, getAuthSession } from "../api/client";

export const DECIDE_PATH = "/api/v1/oru/decide";
export const DECIDE_FAILED = "The decision service did not answer.";

interface DecideAnswer { answers?: unknown; costMicro?: unknown; cached?: unknown }

export function serviceDecisions(fetch: typeof apiFetch = apiFetch, hasSession = () => getAuthSession() !== undefined): DecisionProvider | undefined {
  if (!hasSession()) return undefined;
  return async (d: PendingDecision) => {
    const response = await fetch(DECIDE_PATH, {
      auth: "session", method: "POST", throwOnError: false,
      body: JSON.stringify({ key: d.key, state: d.state, questions: d.questions }),
    });
    const body = (await response.json().catch(() => null)) as DecideAnswer | null;
    if (!response.ok || !body || typeof body.answers !== "object" || body.answers === null) {
      const code = body && typeof (body as { code?: unknown }).code === "string" ? ` (${(body as { code: string }).code})` : "";
      throw new Error(`${DECIDE_FAILED}${code}`);
    }
    return {
      answers: body.answers as Record<string, unknown>,
      costMicro: typeof body.costMicro === "number" ? body.costMicro : 0,
      cached: body.cached === true,
    };
  };
}
