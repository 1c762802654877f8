// Whether a test asked for the local generation (core/app/localGeneration.ts):
// the page's start reads only this, and the generation's code is fetched
// when it is asked for.
import { localArea, readFrom, type StorageLike } from "../../platform/storage";

export const LOCAL_GENERATION_KEY = "fg:automation:local-generation";

interface Scope {
  navigator?: { webdriver?: boolean };
}

// "1" keeps the generation in the runtime's own databases; "browser" keeps
// it in IndexedDB, for a page that stands in for the desktop's shell without
// its database commands.
export type LocalGenerationStore = "runtime" | "browser";

export function localGenerationRequested(scope: Scope = globalThis as Scope, storage: StorageLike | undefined = localArea()): LocalGenerationStore | null {
  if (scope.navigator?.webdriver !== true) return null;
  const asked = readFrom(storage, LOCAL_GENERATION_KEY);
  return asked === "1" ? "runtime" : asked === "browser" ? "browser" : null;
}

