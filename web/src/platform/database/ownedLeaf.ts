// A version-2 database opened under a runtime lease: a random id that the
// native side must echo exactly and that goes with every later command, so
// that a page which took the database over (a reload opens it again with a
// new lease) is the only one that can still reach it.
import { DatabaseError, INVALID_LEASE_RECEIPT, nativeError } from "./errors";
import type { SqlLeaf } from "./leaf";
import { createLeaf, type Send } from "./nativeLeaf";

export async function openOwnedLeaf(invoke: Send, databaseName: string, lease: string = crypto.randomUUID()): Promise<SqlLeaf> {
  const args = { db: databaseName, leaseId: lease };
  let receipt: unknown;
  try {
    receipt = await invoke("scaffold_sql_open_owned", args);
  } catch (e) {
    throw nativeError(e);
  }
  if (receipt !== lease) {
    // Whoever answered, the lease must not stay registered under this page.
    await invoke("scaffold_sql_close", args).catch(() => undefined);
    throw new DatabaseError(INVALID_LEASE_RECEIPT, `${INVALID_LEASE_RECEIPT}: ${databaseName} was opened for another runtime`);
  }
  // The database is already open: the leaf's own open goes nowhere.
  const send: Send = (command, commandArgs) =>
    command === "scaffold_sql_open" ? Promise.resolve(null) : invoke(command, { ...commandArgs, ...args });
  return createLeaf(databaseName, send, {
    close: async () => {
      await invoke("scaffold_sql_close", args);
    },
  });
}
