// Theme Files: an app theme made from a page (or any checked definition)
// kept as a File of format "theme" through the record store engine's
// Themes family, so it syncs like every File and can be applied again.
import { storeWasm } from "../../engines/store";
import { json, loadOperations, parsed, type AreaSpec } from "../../store/adapter";
import { freshIds } from "../../store/files";
import { writeProduced, type ProducedContent, type RecordStore } from "../../store/records";
import type { WasmHandle } from "../../engines/loadWasm";
import type { StoreModule } from "@ferngrove/store-wasm";
import type { StoreChanges } from "../../workspace/changes";
import type { Rec } from "../../model/records";

export const THEME_OPERATIONS = ["v2ThemeCreate", "v2ThemeCustomize", "v2ThemeUpdate"] as const;
export const THEMES_AREA: AreaSpec<(typeof THEME_OPERATIONS)[number]> = {
  area: "Themes",
  context: "Themes require store-WASM",
  operations: THEME_OPERATIONS,
  plural: true,
};

export interface ThemeDefinition {
  name: string;
  group: "light" | "dark";
  colors: Record<string, string>;
  sourceFileId?: string;
}

export interface ThemesService {
  // A new theme File; answers its catalog record.
  create(definition: ThemeDefinition, profileId?: string): Promise<Rec>;
  // The theme File `id` with its definition replaced.
  update(id: string, definition: ThemeDefinition): Promise<Rec>;
}

export interface ThemesDeps {
  store: RecordStore;
  newId: () => string;
  now: () => string;
  engine?: WasmHandle<StoreModule>;
}

export function themesService(deps: ThemesDeps, changes: StoreChanges): ThemesService {
  let ops: ReturnType<typeof loadOperations<(typeof THEME_OPERATIONS)[number]>> | null = null;
  const load = () => (ops ??= loadOperations(deps.engine ?? storeWasm(), THEMES_AREA).catch((e) => { ops = null; throw e; }));
  const write = async (produced: ProducedContent) => {
    await deps.store.transaction((tx) => writeProduced(tx, produced));
    changes.report(["files"]);
    return produced.catalog;
  };
  return {
    async create(definition, profileId = "human") {
      const o = await load();
      return write(parsed<ProducedContent>(o.v2ThemeCreate(json(definition), deps.newId(), deps.now(), profileId, json(freshIds(deps.newId)))));
    },
    async update(id, definition) {
      const o = await load();
      const file = await deps.store.transaction(async (tx) => tx.get("files", id));
      if (!file) throw new Error("v2_file_not_found");
      return write(parsed<ProducedContent>(o.v2ThemeUpdate(json(file), json(definition), deps.now(), json(freshIds(deps.newId)))));
    },
  };
}
