// The leaf over the native database commands: exec, all and run become
// scaffold_sql_exec, _query and _run on one database name; transactions are
// framed with plain SQL through exec.
//
// The native side runs each command as a task on a worker pool and keeps
// no order between tasks. A transaction's statements therefore go out one
// at a time, each after the one before has answered, and COMMIT or
// ROLLBACK goes out only once every statement the work sent has answered:
// otherwise a statement could run after the COMMIT, outside the
// transaction, or after the ROLLBACK, and stay.
import { DatabaseError, TRANSACTION_ENDED, nativeError } from "./errors";
import type { SqlLeaf, SqlParams, SqlRow } from "./leaf";

export type Send = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export interface LeafOptions {
  // Replaces the plain close (scaffold_sql_close with {db}); sent whether
  // or not the leaf ever sent a statement.
  close?: () => Promise<void>;
}

export function createLeaf(databaseName: string, send: Send, options: LeafOptions = {}): SqlLeaf {
  let opening: Promise<void> | null = null;

  const call = async (command: string, args: Record<string, unknown>): Promise<unknown> => {
    try {
      return await send(command, { db: databaseName, ...args });
    } catch (e) {
      throw nativeError(e);
    }
  };
  const ensureOpen = (): Promise<void> => {
    opening ??= call("scaffold_sql_open", {}).then(
      () => undefined,
      (e) => {
        opening = null;
        throw e;
      },
    );
    return opening;
  };
  const statement = async (command: string, sql: string, params?: SqlParams): Promise<unknown> => {
    await ensureOpen();
    return call(command, { sql, params: params ? [...params] : [] });
  };

  const leaf: SqlLeaf = {
    databaseName,
    exec: async (sql, params) => {
      await statement("scaffold_sql_exec", sql, params);
    },
    all: async (sql, params) => (await statement("scaffold_sql_query", sql, params)) as SqlRow[],
    run: async (sql, params) => ({ changes: Number(await statement("scaffold_sql_run", sql, params)) }),
    async transaction(work) {
      await ensureOpen();
      await leaf.exec("BEGIN IMMEDIATE");
      const scope = transactionScope(leaf);
      try {
        const result = await work(scope.bound);
        await scope.settled();
        await leaf.exec("COMMIT");
        return result;
      } catch (e) {
        await scope.settled();
        await leaf.exec("ROLLBACK").catch(() => undefined);
        throw e;
      } finally {
        scope.end();
      }
    },
    async close() {
      if (options.close) {
        await options.close().catch((e) => {
          throw nativeError(e);
        });
        return;
      }
      if (!opening) return;
      opening = null;
      await call("scaffold_sql_close", {});
    },
  };
  return leaf;
}

// The leaf a transaction hands its work: statements chained in call order,
// nested transactions run inline (they are part of this one), and nothing
// accepted once the transaction has ended.
function transactionScope(leaf: SqlLeaf) {
  let tail: Promise<unknown> = Promise.resolve();
  let ended = false;
  const chain = <T>(next: () => Promise<T>): Promise<T> => {
    if (ended) {
      return Promise.reject(
        new DatabaseError(TRANSACTION_ENDED, `${TRANSACTION_ENDED}: a statement on ${leaf.databaseName} was sent after its transaction ended`),
      );
    }
    const p = tail.then(next);
    tail = p.catch(() => undefined);
    return p;
  };
  const bound: SqlLeaf = {
    databaseName: leaf.databaseName,
    exec: (sql, params) => chain(() => leaf.exec(sql, params)),
    all: (sql, params) => chain(() => leaf.all(sql, params)),
    run: (sql, params) => chain(() => leaf.run(sql, params)),
    transaction: (work) => work(bound),
    close: () => Promise.reject(new Error(`${leaf.databaseName} cannot be closed from inside a transaction`)),
  };
  return {
    bound,
    // Every statement sent so far has answered (whatever it answered).
    async settled(): Promise<void> {
      let seen: Promise<unknown>;
      do {
        seen = tail;
        await seen;
      } while (seen !== tail);
    },
    end: () => {
      ended = true;
    },
  };
}
