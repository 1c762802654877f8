// Keeps one leaf's writes in call order: exec, run, transaction and close
// each wait until every earlier one has settled; a failure goes back to its
// caller and the queue goes on. Reads run at once, except while a
// transaction runs, when they wait behind it.
//
// A transaction starts only once the reads already sent have answered: the
// native side keeps no order between commands, and a read sent before
// BEGIN IMMEDIATE could otherwise run inside the transaction and see its
// uncommitted rows.
//
// A row write (run), or a transaction standing for one write sent alone,
// sent past a running transaction is refused: the page
// cannot tell a write of another caller from one the transaction's own work
// is waiting for, and the latter would wait for the transaction forever.
// Work inside a transaction writes through the leaf the transaction hands
// it. Schema statements (exec) still wait behind the transaction, since
// reads of a collection touched for the first time create its table.
import { DatabaseError, WRITE_OUTSIDE_TRANSACTION } from "./errors";
import type { SqlLeaf } from "./leaf";

export function queueWrites(leaf: SqlLeaf): SqlLeaf {
  let tail: Promise<unknown> = Promise.resolve();
  let transactionRunning = false;
  const reads = new Set<Promise<unknown>>();

  const enqueue = <T>(next: () => Promise<T>): Promise<T> => {
    const p = tail.then(next);
    tail = p.catch(() => undefined);
    return p;
  };
  const read = <T>(p: Promise<T>): Promise<T> => {
    reads.add(p);
    const forget = () => reads.delete(p);
    p.then(forget, forget);
    return p;
  };

  const refused = () => Promise.reject(
    new DatabaseError(
      WRITE_OUTSIDE_TRANSACTION,
      `${WRITE_OUTSIDE_TRANSACTION}: a write on ${leaf.databaseName} was sent while a transaction runs; `
        + "inside a transaction write through the operations it hands its work, elsewhere in a transaction of your own",
    ),
  );

  return {
    databaseName: leaf.databaseName,
    exec: (sql, params) => enqueue(() => leaf.exec(sql, params)),
    run(sql, params) {
      if (transactionRunning) return refused();
      return enqueue(() => leaf.run(sql, params));
    },
    all: (sql, params) => (transactionRunning ? enqueue(() => leaf.all(sql, params)) : read(leaf.all(sql, params))),
    transaction: (work, options) =>
      options?.alone && transactionRunning ? refused() : enqueue(async () => {
        transactionRunning = true;
        try {
          await Promise.allSettled([...reads]);
          return await leaf.transaction(work);
        } finally {
          transactionRunning = false;
        }
      }),
    close: () => enqueue(() => leaf.close()),
  };
}
