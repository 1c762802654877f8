// The browser runtime's local databases, alone on a page, for a check in a
// real browser's IndexedDB.
import { browserDatabases } from "../../../web/src/core/store/indexeddb";

(globalThis as { fgDatabases?: unknown }).fgDatabases = browserDatabases;
