// Built-in records with fixed identities: the "Canonical defaults"
// (templates), "Theme Files" and "Canonical workflows" areas.
import { storeWasm } from "../engines/store";
import { json, loadOperations, parsed, type AreaSpec, type Operations } from "./adapter";
import type { ProducedContent } from "./records";
import type { Rec } from "../model/records";

const familyOps = (name: "Template" | "Theme") =>
  [`v2Canonical${name}Id`, `v2Canonical${name}ReferenceId`, `v2Canonical${name}Reference`, `v2Canonical${name}`,
    `v2Canonical${name}Upgrade`] as const;

export const TEMPLATE_OPERATIONS = familyOps("Template");
export const THEME_OPERATIONS = familyOps("Theme");
export const WORKFLOW_OPERATIONS = [
  "v2CanonicalWorkflowFolderId", "v2CanonicalWorkflowFileId", "v2CanonicalWorkflowReferenceId",
  "v2CanonicalWorkflowReference", "v2CanonicalWorkflowProvision",
] as const;

export const CANONICAL_DEFAULTS_AREA: AreaSpec<string> = {
  area: "Canonical defaults",
  context: "Canonical defaults require store-WASM",
  operations: TEMPLATE_OPERATIONS,
  plural: true,
};
export const THEME_FILES_AREA: AreaSpec<string> = {
  area: "Theme Files",
  context: "Theme Files require store-WASM",
  operations: THEME_OPERATIONS,
  plural: true,
};
export const CANONICAL_WORKFLOWS_AREA: AreaSpec<(typeof WORKFLOW_OPERATIONS)[number]> = {
  area: "Canonical workflows",
  context: "Canonical workflows require store-WASM",
  operations: WORKFLOW_OPERATIONS,
  plural: true,
};

function builtinAdapter(ops: Operations<string>, name: "Template" | "Theme") {
  const op = (suffix: string) => ops[`v2Canonical${name}${suffix}`];
  return {
    id: (sourceId: string) => parsed<string>(op("Id")(sourceId)),
    referenceId: (profileId: string, sourceId: string) => parsed<string>(op("ReferenceId")(profileId, sourceId)),
    reference: (profileId: string, sourceId: string, folderId: string | null, now: string, title: string) =>
      parsed<Rec>(op("Reference")(profileId, sourceId, folderId, now, title)),
    builtin: (source: Rec, now: string, profileId = "") => parsed<ProducedContent>(op("")(json(source), now, profileId)),
    upgrade: (existing: Rec, source: Rec, now: string, profileId = "") =>
      parsed<ProducedContent | null>(op("Upgrade")(json(existing), json(source), now, profileId)),
  };
}

export const loadCanonicalTemplates = async (handle = storeWasm()) =>
  builtinAdapter(await loadOperations(handle, CANONICAL_DEFAULTS_AREA), "Template");
export const loadThemeFiles = async (handle = storeWasm()) =>
  builtinAdapter(await loadOperations(handle, THEME_FILES_AREA), "Theme");

export function workflowsAdapter(ops: Operations<(typeof WORKFLOW_OPERATIONS)[number]>) {
  return {
    folderId: (profileId: string) => parsed<string>(ops.v2CanonicalWorkflowFolderId(profileId)),
    fileId: (workflowId: string, slot: string) => parsed<string>(ops.v2CanonicalWorkflowFileId(workflowId, slot)),
    referenceId: (profileId: string, workflowId: string) => parsed<string>(ops.v2CanonicalWorkflowReferenceId(profileId, workflowId)),
    reference: (profileId: string, workflowId: string, folderId: string | null, now: string, name: string) =>
      parsed<Rec>(ops.v2CanonicalWorkflowReference(profileId, workflowId, folderId, now, name)),
    provision: (a: { id: string; version: number; name: string; definition: Rec; files: Rec[]; context: Rec; now: string; profileId: string; existing: Rec[] }) =>
      parsed<Rec | null>(ops.v2CanonicalWorkflowProvision(a.id, a.version, a.name, json(a.definition), json(a.files),
        json(a.context), a.now, a.profileId, json(a.existing))),
  };
}
export const loadCanonicalWorkflows = async (handle = storeWasm()) =>
  workflowsAdapter(await loadOperations(handle, CANONICAL_WORKFLOWS_AREA));
