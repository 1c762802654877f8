// The "Oru runtime Files" area (the assistant's system prompt, notes, wake
// guidance and personas) and the "Holiday calendars" area.
import { storeWasm } from "../engines/store";
import { json, loadOperations, optionalText, parsed, type AreaSpec, type Operations } from "./adapter";
import type { ProducedContent } from "./records";
import type { Rec } from "../model/records";

export const RUNTIME_OPERATIONS = [
  "v2RuntimeKind", "v2RuntimeNewNoteBody", "v2RuntimeOruWriteBody", "v2RuntimePersonaBody", "v2RuntimeResetSystemPrompt",
  "v2RuntimeSeedPlan", "v2RuntimeSeededPersona", "v2RuntimeWakeGuidanceReference",
] as const;
export const RUNTIME_AREA: AreaSpec<(typeof RUNTIME_OPERATIONS)[number]> = {
  area: "Oru runtime Files",
  context: "Oru runtime Files require store-WASM",
  operations: RUNTIME_OPERATIONS,
  plural: true,
};

export function runtimeAdapter(ops: Operations<(typeof RUNTIME_OPERATIONS)[number]>) {
  return {
    kind: (file: Rec) => optionalText(ops.v2RuntimeKind(json(file))),
    newNoteBody: (title: string, heading: string | null, content: string, now: string) =>
      ops.v2RuntimeNewNoteBody(title, heading, content, now) as string,
    oruWriteBody: (existing: string, heading: string | null, content: string, now: string) =>
      ops.v2RuntimeOruWriteBody(existing, heading, content, now) as string,
    personaBody: (name: string, description: string, instructions: string) =>
      ops.v2RuntimePersonaBody(name, description, instructions) as string,
    resetSystemPrompt: (file: Rec, prompt: string, now: string, ids: Rec) =>
      parsed<ProducedContent>(ops.v2RuntimeResetSystemPrompt(json(file), prompt, now, json(ids))),
    seedPlan: (existing: Rec[], now: string, ids: Record<string, Rec>, systemPrompt: string) =>
      parsed<ProducedContent[]>(ops.v2RuntimeSeedPlan(json(existing), now, json(ids), systemPrompt)),
    seededPersona: (name: string) => optionalText(ops.v2RuntimeSeededPersona(name)),
    wakeGuidanceReference: (file: Rec, linkId: string, profileId: string, now: string, label = "") =>
      parsed<Rec>(ops.v2RuntimeWakeGuidanceReference(json(file), linkId, profileId, now, label)),
  };
}
export const loadRuntimeFiles = async (handle = storeWasm()) => runtimeAdapter(await loadOperations(handle, RUNTIME_AREA));

export const HOLIDAY_OPERATIONS = ["calendarHolidays"] as const;
export const HOLIDAYS_AREA: AreaSpec<(typeof HOLIDAY_OPERATIONS)[number]> = {
  area: "Holiday calendars",
  context: "Holiday calendars require store-WASM",
  operations: HOLIDAY_OPERATIONS,
  plural: true,
};
export interface Holiday {
  id: string;
  name: string;
  date: string;
  observed: boolean;
  observance: boolean;
}
export const loadHolidays = async (handle = storeWasm()) => {
  const ops = await loadOperations(handle, HOLIDAYS_AREA);
  return {
    list: (from: string, to: string, observances: boolean, region = "US") =>
      parsed<Holiday[]>(ops.calendarHolidays(region, json({ observances }), from, to)),
  };
};
