// How a failure of the generation's databases reaches the user: the
// blocked state with the code "generation_transition_failed" and a one-line
// detail made of the error's name and message (or the text itself).
export const GENERATION_TRANSITION_FAILED = "generation_transition_failed";
const DETAIL_LIMIT = 240;

export interface GenerationFailure {
  kind: "blocked";
  code: typeof GENERATION_TRANSITION_FAILED;
  detail: string;
}

export function failureDetail(e: unknown): string {
  const text = e instanceof Error ? `${e.name}: ${e.message}` : typeof e === "string" ? e : String(e);
  return Array.from(text.replace(/\s+/g, " ").trim()).slice(0, DETAIL_LIMIT).join("");
}

export function generationTransitionFailure(e: unknown): GenerationFailure {
  return { kind: "blocked", code: GENERATION_TRANSITION_FAILED, detail: failureDetail(e) };
}
