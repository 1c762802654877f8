// A stand-in for the shell's `invoke` over the native database commands, for
// Vitest only (never imported by the product): real SQLite (sql.js) runs the
// SQL, and the commands keep the native side's rules and texts — one
// connection per (window, database name) with its runtime lease, a batch
// only with empty params, "Multiple statements provided", no BLOBs, rows
// keyed by column name in ascending byte order, the lease and name checks,
// inspection, setting aside and deletion of database files.
//
// What it does not model: encryption (a "file" is one in-memory database),
// separate connections of two windows to the same file (they share one; a
// write from a window while another holds a transaction on the file fails
// as a busy database does, but reads see the other's uncommitted rows), the
// error offset the native side adds to a failed prepare, and the
// answer-size limit.
//
// The native side runs each command as a task on a worker pool and keeps no
// order between them; hold() lets a test hold commands and release them in
// any order to show what the front end must not rely on.
import initSqlJs, { type Database, type SqlJsStatic, type Statement } from "sql.js";

export interface FakeCall {
  window: string;
  command: string;
  args: Record<string, unknown>;
}

// An answer a test puts in place of the command's own: a result, or a
// rejection with this text.
export type Intercepted = { result: unknown } | { error: string } | undefined;

export type FakeInvoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface SqlJsInvoke {
  // The commands of the window "main".
  invoke: FakeInvoke;
  // The commands of another window.
  window(label: string): FakeInvoke;
  // Every command received, in the order it was sent.
  readonly calls: FakeCall[];
  // Held commands wait until released; release() runs one (the oldest by
  // default) and settles once it has run.
  hold(): void;
  pending(): readonly FakeCall[];
  release(index?: number): Promise<void>;
  // Releases everything held and stops holding.
  resume(): Promise<void>;
  // Answers a command before it runs; undefined lets it run.
  intercept(answer: ((call: FakeCall) => Intercepted) | null): void;
  // Whether the keyring gives the persistent key (false: every owned open
  // fails as without a keyring).
  keyring: boolean;
  // The window was destroyed / its page was replaced: its connections close.
  closeWindow(label: string): void;
  // The program ended and starts again: no connection stays, files do.
  restart(): void;
  // Names open in a window.
  openIn(label?: string): string[];
  // Whether a connection is inside a transaction.
  inTransaction(db: string, label?: string): boolean;
  // The rows of a statement on a database's file, outside any window.
  rows(db: string, sql: string, params?: readonly unknown[]): Record<string, unknown>[];
  // Names whose database file exists, and the set-aside copies.
  files(): string[];
  setAside(): string[];
  // A database file left by an earlier run (for inspection).
  addFile(db: string): void;
}

const NOT_AVAILABLE = "biometric authentication not available";

class CommandError extends Error {}
const fail = (text: string): never => {
  throw new CommandError(text);
};

let sqlJs: Promise<SqlJsStatic> | undefined;

// ---- arguments, as the command table reads them --------------------------------

function describe(v: unknown): string {
  if (v === null) return "null";
  if (typeof v === "boolean") return `boolean \`${v}\``;
  if (typeof v === "number") return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (typeof v === "string") return `string ${JSON.stringify(v)}`;
  return Array.isArray(v) ? "sequence" : "map";
}

function stringArg(command: string, args: Record<string, unknown>, key: string, optional = false): string | undefined {
  const v = args[key];
  if (v === undefined || (optional && v === null)) {
    if (optional) return undefined;
    fail(`invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`);
  }
  if (typeof v !== "string") fail(`invalid args \`${key}\` for command \`${command}\`: invalid type: ${describe(v)}, expected a string`);
  return v as string;
}

function arrayArg(command: string, args: Record<string, unknown>, key: string): unknown[] {
  const v = args[key];
  if (v === undefined) fail(`invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`);
  if (!Array.isArray(v)) fail(`invalid args \`${key}\` for command \`${command}\`: invalid type: ${describe(v)}, expected a sequence`);
  return v as unknown[];
}

// ---- names and leases ------------------------------------------------------------

function validateName(name: string): void {
  const bytes = new TextEncoder().encode(name).length;
  if (bytes < 1 || bytes > 128) fail("scaffold: database name must be 1-128 characters");
  if (!/^[A-Za-z0-9._-]+$/.test(name) || name.includes("..")) fail(`scaffold: invalid database name '${name}'`);
}

const isV2 = (name: string) => name.startsWith("fgv2.");
const wellFormedLease = (lease: string) => lease.length === 36 && /^[0-9a-fA-F-]+$/.test(lease);

function checkLease(held: string | undefined, given: string | undefined): void {
  if (held !== given) fail("scaffold: database is owned by another runtime");
}

// ---- values ------------------------------------------------------------------------

type Bound = null | number | bigint | string;

function toSqlParams(params: readonly unknown[]): Bound[] {
  return params.map((p) => {
    if (p === null) return null;
    if (typeof p === "boolean") return p ? 1 : 0;
    // JSON integers bind as INTEGER (sql.js would bind those beyond 32 bits
    // as REAL), everything else with a fraction as REAL.
    if (typeof p === "number") return Number.isSafeInteger(p) && Math.abs(p) > 0x7fffffff ? BigInt(p) : p;
    if (typeof p === "string") return p;
    return fail(`scaffold: unsupported SQL param ${JSON.stringify(p)}`);
  });
}

// Whether the text after the first statement holds only blanks, comments
// and empty statements.
function onlyBlanks(s: string): boolean {
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    if (" \t\n\f\r;".includes(c)) i++;
    else if (c === "-" && s[i + 1] === "-") {
      const nl = s.indexOf("\n", i);
      i = nl < 0 ? s.length : nl + 1;
    } else if (c === "/" && s[i + 1] === "*") {
      const end = s.indexOf("*/", i + 2);
      i = end < 0 ? s.length : end + 2;
    } else return false;
  }
  return true;
}

// ATTACH, DETACH and the key pragmas are refused on every connection.
function refuseForbidden(sql: string): void {
  if (/\b(ATTACH|DETACH|VACUUM)\b/i.test(sql) || /\bPRAGMA\s+(\w+\.)?(re)?(hex|text)?(re)?key\b/i.test(sql)) fail("not authorized");
}

function prepareOne(db: Database, sql: string): Statement {
  refuseForbidden(sql);
  const statements = db.iterateStatements(sql);
  let first: IteratorResult<Statement>;
  try {
    first = statements.next();
  } catch (e) {
    return fail((e as Error).message);
  }
  if (first.done) return fail("SQL text holds no statement");
  if (!onlyBlanks(statements.getRemainingSQL())) {
    first.value.free();
    return fail("Multiple statements provided");
  }
  return first.value;
}

// The statement's parameter count, found by binding: sql.js exports no
// sqlite3_bind_parameter_count, and binds too few values silently.
function bindExactly(stmt: Statement, values: Bound[]): void {
  const binds = (n: number) => {
    try {
      stmt.bind(new Array(n).fill(0));
      return true;
    } catch {
      return false;
    }
  };
  if (binds(values.length) && !binds(values.length + 1)) {
    stmt.bind(values as never);
    return;
  }
  let lo = 0;
  let hi = 32766;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (binds(mid)) lo = mid;
    else hi = mid - 1;
  }
  fail(`Wrong number of parameters passed to query. Got ${values.length}, needed ${lo}`);
}

function jsonValue(v: unknown, column: string): unknown {
  if (v instanceof Uint8Array) return fail(`scaffold query: BLOB column '${column}' is unsupported`);
  if (typeof v === "number" && !Number.isFinite(v)) return null;
  return v ?? null;
}

const byteOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// ---- the fake -----------------------------------------------------------------------

// A database file, and which connection (window + name) holds a transaction on it.
interface File {
  db: Database;
  txOwner?: string;
}

interface Entry {
  file: File;
  lease?: string;
}

export async function createSqlJsInvoke(): Promise<SqlJsInvoke> {
  const SQL = await (sqlJs ??= initSqlJs());
  const files = new Map<string, File>();
  const setAsideCopies: string[] = [];
  const registry = new Map<string, Entry>(); // window + "\u0000" + name
  const calls: FakeCall[] = [];
  let holding = false;
  const held: { call: FakeCall; run: () => void; settled: Promise<void> }[] = [];
  let interceptor: ((call: FakeCall) => Intercepted) | null = null;

  const key = (window: string, db: string) => `${window}\u0000${db}`;
  const entriesOf = (db: string) => [...registry].filter(([k]) => k.split("\u0000")[1] === db);
  const openNames = () => new Set([...registry.keys()].map((k) => k.split("\u0000")[1]));

  function fileOf(db: string): File {
    let file = files.get(db);
    if (!file) {
      file = { db: new SQL.Database() };
      files.set(db, file);
    }
    return file;
  }

  interface Reached {
    conn: Database;
    // After a statement: who now holds the file's transaction.
    settle(): void;
  }

  function reach(window: string, db: string, lease: string | undefined, writes: boolean, prefix: string): Reached {
    const k = key(window, db);
    const entry = registry.get(k);
    if (!entry) return fail(`scaffold: database '${db}' is not open \u2014 scaffold_sql_open first`);
    checkLease(entry.lease, lease);
    const file = entry.file;
    if (writes && file.txOwner !== undefined && file.txOwner !== k) fail(prefix + "database is locked");
    return {
      conn: file.db,
      settle: () => {
        file.txOwner = inTx(file.db) ? k : undefined;
      },
    };
  }

  function closeEntry(k: string): void {
    const entry = registry.get(k);
    if (!entry) return;
    // A connection closed inside its transaction loses it, as SQLite's close does.
    if (entry.file.txOwner === k) {
      entry.file.db.exec("ROLLBACK");
      entry.file.txOwner = undefined;
    }
    registry.delete(k);
  }

  // BEGIN fails exactly inside a transaction; outside it starts one, undone at once.
  function inTx(db: Database): boolean {
    try {
      db.exec("BEGIN");
    } catch {
      return true;
    }
    db.exec("ROLLBACK");
    return false;
  }

  function open(window: string, db: string, lease: string | undefined): void {
    validateName(db);
    if (isV2(db) && lease === undefined) fail("scaffold: v2 databases require an owned open");
    if (!isV2(db) && lease !== undefined) fail('scaffold: an owned open is only for v2 databases, whose names begin with "fgv2."');
    if (lease !== undefined && !wellFormedLease(lease)) fail("scaffold: invalid runtime lease");
    const k = key(window, db);
    const entry = registry.get(k);
    if (entry) {
      if (entry.lease === lease) return;
      if (entry.lease === undefined || lease === undefined) checkLease(entry.lease, lease);
      closeEntry(k); // take-over
    }
    if (!api.keyring) {
      fail(lease !== undefined ? `scaffold: persistent key unavailable: ${NOT_AVAILABLE}` : `scaffold: cannot persist db key: ${NOT_AVAILABLE}`);
    }
    registry.set(k, { file: fileOf(db), lease });
  }

  function statement(command: string, window: string, args: Record<string, unknown>, writes: boolean, prefix: string) {
    const db = stringArg(command, args, "db")!;
    const sql = stringArg(command, args, "sql")!;
    const params = arrayArg(command, args, "params");
    const lease = stringArg(command, args, "leaseId", true);
    return { ...reach(window, db, lease, writes, prefix), sql, params };
  }

  // One statement: prepared, bound, stepped once; a row is refused.
  function execute(conn: Database, sql: string, values: Bound[], prefix: string): void {
    let stmt: Statement | undefined;
    try {
      stmt = prepareOne(conn, sql);
      bindExactly(stmt, values);
      if (stmt.step()) fail("Execute returned results - did you mean to call query?");
    } catch (e) {
      fail(prefix + (e as Error).message);
    } finally {
      stmt?.free();
    }
  }

  function query(conn: Database, sql: string, params: readonly unknown[]): Record<string, unknown>[] {
    let stmt: Statement;
    try {
      stmt = prepareOne(conn, sql);
    } catch (e) {
      return fail("scaffold query: " + (e as Error).message);
    }
    try {
      const values = toSqlParams(params);
      try {
        bindExactly(stmt, values);
      } catch (e) {
        fail("scaffold query: " + (e as Error).message);
      }
      const names = stmt.getColumnNames();
      const order = names.map((n, i) => [n, i] as const).sort((a, b) => byteOrder(a[0], b[0]));
      const rows: Record<string, unknown>[] = [];
      for (;;) {
        let more: boolean;
        try {
          more = stmt.step();
        } catch (e) {
          return fail("scaffold query: " + (e as Error).message);
        }
        if (!more) break;
        const values = stmt.get().map((v, i) => jsonValue(v, names[i]));
        const row: Record<string, unknown> = {};
        for (const [name, i] of order) row[name] = values[i];
        rows.push(row);
      }
      return rows;
    } finally {
      stmt.free();
    }
  }

  function batch(conn: Database, sql: string): void {
    try {
      refuseForbidden(sql);
    } catch (e) {
      fail("scaffold exec: " + (e as Error).message);
    }
    const statements = conn.iterateStatements(sql);
    for (;;) {
      let next: IteratorResult<Statement>;
      try {
        next = statements.next();
      } catch (e) {
        return fail("scaffold exec: " + (e as Error).message);
      }
      if (next.done) return;
      try {
        next.value.step();
      } catch (e) {
        fail("scaffold exec: " + (e as Error).message);
      } finally {
        next.value.free();
      }
    }
  }

  type Inspection = { database: string; state: string; reason?: string };

  function inspect(db: string, open: Set<string>): Inspection {
    if (open.has(db)) return { database: db, state: "readable" };
    if (!files.has(db)) return { database: db, state: "absent" };
    return { database: db, state: "unknown", reason: "secret_missing" };
  }

  function retire(db: string, open: Set<string>): Inspection {
    const first = inspect(db, open);
    if (first.state !== "unknown" || first.reason !== "secret_missing") return first;
    files.get(db)?.db.close();
    files.delete(db);
    setAsideCopies.push(`${db}.db.orphaned-${Math.floor(Date.now() / 1000)}`);
    const second = inspect(db, open);
    return second.state === "absent" ? { database: db, state: "set_aside" } : second;
  }

  function examine(command: string, args: Record<string, unknown>, each: (db: string, open: Set<string>) => Inspection) {
    const names = arrayArg(command, args, "databases");
    const open = openNames();
    const rows: Inspection[] = [];
    names.forEach((n, i) => {
      if (typeof n !== "string") fail(`invalid args \`databases\` for command \`${command}\`: invalid type: ${describe(n)}, expected a string at index ${i}`);
      validateName(n as string);
      rows.push(each(n as string, open));
    });
    return rows;
  }

  function remove(window: string, db: string, lease: string | undefined): null {
    validateName(db);
    const own = registry.get(key(window, db));
    if (own) checkLease(own.lease, lease);
    if (isV2(db) && entriesOf(db).some(([k]) => k !== key(window, db))) fail(`scaffold: database '${db}' is open in another window`);
    for (const [k] of entriesOf(db)) closeEntry(k);
    files.get(db)?.db.close();
    files.delete(db);
    for (let i = setAsideCopies.length - 1; i >= 0; i--) if (setAsideCopies[i].startsWith(`${db}.db`)) setAsideCopies.splice(i, 1);
    return null;
  }

  function run(call: FakeCall): unknown {
    const { window, command, args } = call;
    switch (command) {
      case "scaffold_sql_open":
        open(window, stringArg(command, args, "db")!, undefined);
        return null;
      case "scaffold_sql_open_owned": {
        const lease = stringArg(command, args, "leaseId")!;
        open(window, stringArg(command, args, "db")!, lease);
        return lease;
      }
      case "scaffold_sql_close": {
        const db = stringArg(command, args, "db")!;
        const lease = stringArg(command, args, "leaseId", true);
        const entry = registry.get(key(window, db));
        if (!entry) return null;
        checkLease(entry.lease, lease);
        closeEntry(key(window, db));
        return null;
      }
      case "scaffold_sql_delete":
        return remove(window, stringArg(command, args, "db")!, stringArg(command, args, "leaseId", true));
      case "scaffold_sql_query": {
        const { conn, sql, params } = statement(command, window, args, false, "scaffold query: ");
        return query(conn, sql, params);
      }
      case "scaffold_sql_run": {
        const { conn, sql, params, settle } = statement(command, window, args, true, "scaffold run: ");
        const values = toSqlParams(params);
        try {
          execute(conn, sql, values, "scaffold run: ");
          return conn.getRowsModified();
        } finally {
          settle();
        }
      }
      case "scaffold_sql_exec": {
        const { conn, sql, params, settle } = statement(command, window, args, true, "scaffold exec: ");
        try {
          if (params.length === 0) batch(conn, sql);
          else execute(conn, sql, toSqlParams(params), "scaffold exec: ");
        } finally {
          settle();
        }
        return null;
      }
      case "scaffold_sql_inspect":
        return examine(command, args, inspect);
      case "scaffold_sql_retire_unreadable":
        return examine(command, args, retire);
      default:
        return fail(`command ${command} not found`);
    }
  }

  function answer(call: FakeCall): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const go = () => {
        try {
          const intercepted = interceptor?.(call);
          if (intercepted && "error" in intercepted) throw new CommandError(intercepted.error);
          // Answers cross as JSON text, as the shell's do.
          const result = intercepted ? intercepted.result : run(call);
          resolve(result === undefined ? null : JSON.parse(JSON.stringify(result)));
        } catch (e) {
          if (e instanceof CommandError) reject(e.message);
          else reject(String((e as Error)?.message ?? e));
        }
      };
      if (holding) {
        let settle!: () => void;
        const settled = new Promise<void>((r) => (settle = r));
        held.push({
          call,
          settled,
          run: () => {
            go();
            settle();
          },
        });
      } else setTimeout(go, 0);
    });
  }

  const invokeIn = (window: string): FakeInvoke => (command, args = {}) => {
    // Arguments cross as JSON text: undefined keys vanish, NaN becomes null.
    const call = { window, command, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> };
    calls.push(call);
    return answer(call);
  };

  const settle = () => new Promise<void>((r) => setTimeout(r, 0));

  const api: SqlJsInvoke = {
    invoke: invokeIn("main"),
    window: invokeIn,
    calls,
    keyring: true,
    hold() {
      holding = true;
    },
    pending: () => held.map((h) => h.call),
    async release(index = 0) {
      const [one] = held.splice(index, 1);
      if (!one) throw new Error("no command is held");
      one.run();
      await one.settled;
      await settle();
    },
    async resume() {
      holding = false;
      while (held.length > 0) await api.release(0);
      await settle();
    },
    intercept(fn) {
      interceptor = fn;
    },
    closeWindow(label) {
      for (const k of [...registry.keys()]) if (k.startsWith(`${label}\u0000`)) closeEntry(k);
    },
    restart() {
      for (const k of [...registry.keys()]) closeEntry(k);
    },
    openIn: (label = "main") =>
      [...registry.keys()].filter((k) => k.startsWith(`${label}\u0000`)).map((k) => k.split("\u0000")[1]),
    inTransaction: (db, label = "main") => {
      const entry = registry.get(key(label, db));
      return entry ? entry.file.txOwner === key(label, db) : false;
    },
    rows(db, sql, params = []) {
      const file = files.get(db);
      if (!file) throw new Error(`no database file ${db}`);
      return query(file.db, sql, params);
    },
    files: () => [...files.keys()],
    setAside: () => [...setAsideCopies],
    addFile(db) {
      fileOf(db);
    },
  };
  return api;
}
