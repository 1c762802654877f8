// The least leaf over the native database commands, for the adapter's
// tests and benchmark: a leased open, then each statement as its command,
// transactions through plain SQL. No queue and no in-flight guard.
import type { SqlLeaf, SqlParams, SqlRow } from "../../../platform/database/leaf";

export interface Sent {
  sql: string;
  params: SqlParams;
}

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export async function leafOverInvoke(invoke: Invoke, db: string, sent: Sent[] = []): Promise<SqlLeaf> {
  const leaseId = crypto.randomUUID();
  await invoke("scaffold_sql_open_owned", { db, leaseId });
  const send = (command: string, sql: string, params: SqlParams = []) => {
    sent.push({ sql, params });
    return invoke(command, { db, sql, params, leaseId });
  };
  const leaf: SqlLeaf = {
    databaseName: db,
    exec: async (sql, params) => void (await send("scaffold_sql_exec", sql, params)),
    all: async (sql, params) => (await send("scaffold_sql_query", sql, params)) as SqlRow[],
    run: async (sql, params) => ({ changes: (await send("scaffold_sql_run", sql, params)) as number }),
    async transaction(work) {
      await leaf.exec("BEGIN IMMEDIATE");
      try {
        const result = await work(leaf);
        await leaf.exec("COMMIT");
        return result;
      } catch (error) {
        await leaf.exec("ROLLBACK").catch(() => undefined);
        throw error;
      }
    },
    close: async () => void (await invoke("scaffold_sql_close", { db, leaseId })),
  };
  return leaf;
}
