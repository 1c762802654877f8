// The three models offered to people, with what the dialog says of each.
import { PINNED_MODELS, catalogueEntry, DEFAULT_SPEECH_MODEL, type CatalogueEntry } from "../../platform/speech/catalogue";

export const MODEL_BLURBS: Record<string, string> = {
  "tiny.en-q5_1": "Fast and light — good for quick notes",
  "base.en-q5_1": "Best balance of speed and accuracy",
  "small.en-q5_1": "Most accurate — may be slower on older devices",
};

const QUALITY_MARKS: Record<string, string> = { basic: "●○○○", good: "●●○○", great: "●●●○", excellent: "●●●●" };

export const offeredModels = (): CatalogueEntry[] => PINNED_MODELS.map((id) => catalogueEntry(id)!);
export const isRecommended = (id: string) => id === DEFAULT_SPEECH_MODEL;
export const qualityMark = (q: string) => QUALITY_MARKS[q] ?? "";

export function megabytes(bytes: number): string {
  return (bytes / 1_048_576).toFixed(1);
}
