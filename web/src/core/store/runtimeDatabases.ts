// Which local databases a runtime keeps its generations in: the native
// encrypted databases on the desktop, IndexedDB in the browser. The phone
// runtime brings its own; any other runtime has none.
import { DatabaseError } from "../../platform/database/errors";
import type { Runtime } from "../../platform/info";
import type { LocalDatabases } from "./backend";
import { browserDatabases } from "./indexeddb";
import { desktopDatabases } from "./native";

export const RUNTIME_UNSUPPORTED = "v2_backend_runtime_unsupported";
export const ERASE_UNSUPPORTED = "v2_backend_erase_unsupported";

const unsupported: LocalDatabases = {
  open: async () => {
    throw new DatabaseError(RUNTIME_UNSUPPORTED);
  },
  erase: async () => {
    throw new DatabaseError(ERASE_UNSUPPORTED);
  },
};

export function databasesFor(runtime: Runtime, phone?: LocalDatabases): LocalDatabases {
  if (runtime === "desktop") return desktopDatabases;
  if (runtime === "browser") return browserDatabases;
  return phone ?? unsupported;
}
