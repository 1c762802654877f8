// The "Profile directories" area: system folders per profile and folder
// references.
import { storeWasm } from "../engines/store";
import { json, loadOperations, optionalText, parsed, type AreaSpec, type Operations } from "./adapter";
import type { Rec } from "../model/records";

export const DIRECTORY_OPERATIONS = [
  "v2SystemDirectories", "v2SystemDirectoryPrepare", "v2SystemDirectoryRole", "v2DirectoryReferenceCreate",
  "v2DirectoryReferenceParse", "v2DirectoryReferenceRename", "v2DirectoryReferenceResolve", "v2DirectoryReferenceUnlink",
] as const;
export const DIRECTORIES_AREA: AreaSpec<(typeof DIRECTORY_OPERATIONS)[number]> = {
  area: "Profile directories",
  context: "Profile directories require store-WASM",
  operations: DIRECTORY_OPERATIONS,
  plural: true,
};

export function directoriesAdapter(ops: Operations<(typeof DIRECTORY_OPERATIONS)[number]>) {
  return {
    systemDirectories: (profileId: string, now: string) => parsed<Rec[]>(ops.v2SystemDirectories(profileId, now)),
    prepare: (existing: Rec | null, profileId: string, directory: Rec, now: string) =>
      parsed<Rec | null>(ops.v2SystemDirectoryPrepare(existing ? json(existing) : null, profileId, json(directory), now)),
    role: (folder: Rec, profileId: string) => optionalText(ops.v2SystemDirectoryRole(json(folder), profileId)),
    createReference: (a: { id: string; targetId: string; name: string; parentId: string | null; profileId: string; ownerName: string | null; now: string }) =>
      parsed<Rec>(ops.v2DirectoryReferenceCreate(a.id, a.targetId, a.name, a.parentId, a.profileId, a.ownerName, a.now)),
    parseReference: (record: Rec) => parsed<Rec | null>(ops.v2DirectoryReferenceParse(json(record))),
    renameReference: (record: Rec, name: string, profileId: string, now: string, siblings: Rec[]) =>
      parsed<Rec>(ops.v2DirectoryReferenceRename(json(record), name, profileId, now, json(siblings))),
    resolveReference: (record: Rec, folders: Rec[], profileId: string, now: string, maxDepth = 0) =>
      parsed<Rec>(ops.v2DirectoryReferenceResolve(json(record), json(folders), profileId, now, maxDepth)),
    unlinkReference: (record: Rec, profileId: string, now: string) =>
      parsed<Rec>(ops.v2DirectoryReferenceUnlink(json(record), profileId, now)),
  };
}
export type DirectoriesAdapter = ReturnType<typeof directoriesAdapter>;
export const loadDirectories = async (handle = storeWasm()) => directoriesAdapter(await loadOperations(handle, DIRECTORIES_AREA));
