// Steps of the assistant's tools run through the real engine with the given
// services: each its tool, its arguments and the outcome the model reads.
import { expect } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { TEST_NOW } from "./workspace";
import type { WorkspaceServices } from "../services";

const oru = await loadOru();

export type OruStep = [tool: string, args: Record<string, unknown>, ok: boolean, text: string | RegExp];

export function oruSteps(host: () => Record<string, unknown>) {
  return async (steps: OruStep[]) => {
    for (const [name, args, ok, text] of steps) {
      const action = oru.toolCallToAction({ id: "call", name, arguments: args });
      if (!action) throw new Error(`no tool ${name}`);
      const r = JSON.parse(await oru.executeActionHosted(action, host(), TEST_NOW)) as { ok: boolean; content: string };
      expect([r.ok, r.content], `${name} ${JSON.stringify(args)}`).toEqual([ok, typeof text === "string" ? text : expect.stringMatching(text)]);
    }
  };
}

// The way back from the assistant's edits of a File: the version kept before
// the first of them restored. Answers how many versions the edits kept.
export async function restoreFirstVersion(s: Pick<WorkspaceServices, "files" | "history">, id: string): Promise<number> {
  // The test clock stands still, so the first version is the first id made.
  const versions = (await s.history.snapshotsForEntity("file", id)).sort((a, b) => Number(a.id.slice(2)) - Number(b.id.slice(2)));
  await s.history.restore((await s.files.open(id))!, await s.history.resolve(versions[0].id), null);
  return versions.length;
}
