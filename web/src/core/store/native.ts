// A generation's local database on the desktop: the encrypted database the
// native side keeps, opened under a runtime lease. The handle is the SQL
// record adapter over the write queue over the leased leaf, inside the
// in-flight guard.
import { nativeError } from "../../platform/database/errors";
import type { Send } from "../../platform/database/nativeLeaf";
import { openOwnedLeaf } from "../../platform/database/ownedLeaf";
import { shellInvoke } from "../../platform/database/shellInvoke";
import { queueWrites } from "../../platform/database/writeQueue";
import { recordStoreName } from "../storage/keys";
import type { CollectionDefinition, LocalDatabases, OwnedDatabase } from "./backend";
import { recordCollections } from "./declarations";
import { guardInFlight, type OwnedRecordAdapter } from "./inFlight";
import { createSqlRecordAdapter } from "./sql/adapter";
import { taskOrder } from "./sql/taskOrder";

export interface NativeDatabaseOptions {
  invoke?: Send;
  collections?: readonly CollectionDefinition[];
  now?: () => string;
  newId?: () => string;
  newLease?: () => string;
}

export interface OwnedNativeDatabase extends OwnedDatabase {
  adapter: OwnedRecordAdapter;
}

// The first failure of several steps that all run.
async function allThenFirstFailure(steps: (() => Promise<void>)[]): Promise<void> {
  const outcomes = [];
  for (const step of steps) outcomes.push(await step().then(() => null, (e: unknown) => ({ e })));
  const failed = outcomes.find((o) => o !== null);
  if (failed) throw failed.e;
}

function once(run: () => Promise<void>): () => Promise<void> {
  let done: Promise<void> | undefined;
  return () => (done ??= run());
}

export function nativeDatabases(options: NativeDatabaseOptions = {}): LocalDatabases {
  const invoke = options.invoke ?? shellInvoke;
  const newLease = options.newLease ?? (() => crypto.randomUUID());

  return {
    async open(accountId, generation): Promise<OwnedNativeDatabase> {
      const databaseName = recordStoreName(accountId, generation);
      const leaf = await openOwnedLeaf(invoke, databaseName, newLease());
      // Those of the areas installed by this open.
      const collections = options.collections ?? recordCollections();
      const adapter = guardInFlight(
        createSqlRecordAdapter({
          name: `desktop:${databaseName}`,
          leaf: queueWrites(leaf),
          collections,
          // The task screens' orders, kept beside the tasks.
          derived: collections.some((c) => c.collection === "tasks") ? [taskOrder()] : [],
          now: options.now,
          newId: options.newId,
        }),
      );
      const close = once(() => allThenFirstFailure([adapter.drainOwned, adapter.closeOwned]));
      return { databaseName, adapter, close };
    },
    // The caller has closed its own handle first. The native side refuses
    // while another window of this device still has the database open:
    // erasing would pull it from under that window's work.
    async erase(accountId, generation) {
      const db = recordStoreName(accountId, generation);
      try {
        await invoke("scaffold_sql_delete", { db });
      } catch (e) {
        throw nativeError(e);
      }
    },
  };
}

export const desktopDatabases: LocalDatabases = nativeDatabases();
