// What every engine's importers do first: bind the operations an area needs
// from the loaded module by name, so that an engine built before one of
// them fails loudly, with its own text for the first one it lacks, before
// any work rather than half-way through.
export type Operations<Op extends string, F> = { readonly [K in Op]: F };

export function bindOperations<Op extends string, F>(
  module: Readonly<Record<string, F | undefined>>,
  operations: readonly Op[],
  missing: (op: Op) => string,
): Operations<Op, F> {
  const ops = {} as Record<Op, F>;
  for (const op of operations) {
    const fn = module[op];
    if (typeof fn !== "function") throw new Error(missing(op));
    ops[op] = fn;
  }
  return ops;
}

export interface UpdatedText {
  // "require" after a plural name ("V2 workflows require updated store-WASM").
  plural?: boolean;
  // Areas whose text leaves the operation's name out.
  withoutName?: boolean;
}

// "<area> requires updated <engine>: <operation>", the text of an area
// whose engine lacks an operation ("V2 workspace requires updated
// store-WASM: v2WorkspaceCreateTask").
export function requiresUpdated(engine: string, area: string, text: UpdatedText = {}): (op: string) => string {
  const head = `${area} ${text.plural ? "require" : "requires"} updated ${engine}`;
  return (op) => (text.withoutName ? head : `${head}: ${op}`);
}
