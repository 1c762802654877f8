// Diagram results: a failing diagram operation answers its failure as JSON
// text {code, message, diagnostics}, which never reaches the editor as an
// exception.
export interface DiagramDiagnostic {
  severity: "error" | "warning";
  line: number;
  message: string;
  hint?: string;
}

export type DiagramResult<T> =
  | { ok: true; value: T }
  | { ok: false; code: string; message: string; diagnostics: DiagramDiagnostic[] };

export const DIAGRAM_FAILED = "diagram_failed";

export function diagramFailure(text: string): DiagramResult<never> {
  try {
    const v = JSON.parse(text) as { code?: unknown; message?: unknown; diagnostics?: unknown };
    if (v && typeof v === "object" && typeof v.code === "string" && typeof v.message === "string") {
      const diagnostics = Array.isArray(v.diagnostics) ? (v.diagnostics as DiagramDiagnostic[]) : [];
      return { ok: false, code: v.code, message: v.message, diagnostics };
    }
  } catch {
    // not JSON: the text itself is the message
  }
  return { ok: false, code: DIAGRAM_FAILED, message: text, diagnostics: [] };
}

// "Line 3: Unknown arrow — use --> between nodes": the first error (else the
// first warning); no "Line" prefix for line 0; the hint only when asked.
export function diagramMessage(result: DiagramResult<unknown>, withHint = false): string {
  if (result.ok) return "";
  const d = result.diagnostics.find((x) => x.severity === "error") ?? result.diagnostics.find((x) => x.severity === "warning");
  if (!d) return result.message;
  const text = d.line === 0 ? d.message : `Line ${d.line}: ${d.message}`;
  return withHint && d.hint ? `${text} — ${d.hint}` : text;
}
