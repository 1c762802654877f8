// The small SQL client over one native database: what the record adapter
// asks of it. Rows come back keyed by column name with TEXT as strings,
// numbers as numbers and NULL as null; parameters are texts and numbers
// only (the native side binds nothing else).
export type SqlValue = string | number | null;
export type SqlParams = readonly (string | number)[];
export type SqlRow = Record<string, SqlValue>;

export interface SqlLeaf {
  readonly databaseName: string;
  // With no params the text runs as a batch of statements (BEGIN IMMEDIATE,
  // COMMIT and ROLLBACK go through here); with params it is one statement.
  exec(sql: string, params?: SqlParams): Promise<void>;
  all(sql: string, params?: SqlParams): Promise<SqlRow[]>;
  run(sql: string, params?: SqlParams): Promise<{ changes: number }>;
  // BEGIN IMMEDIATE, the work on the leaf bound to the transaction, COMMIT;
  // ROLLBACK (its own failure ignored) and the first failure raised when
  // the work or the COMMIT fails.
  // `alone`: the transaction stands for one write sent outside any (a write
  // and what it keeps up to date), refused where such a write would be.
  transaction<T>(work: (leaf: SqlLeaf) => Promise<T>, options?: { alone?: boolean }): Promise<T>;
  close(): Promise<void>;
}
