// One note save down the whole save road as the desktop runs it: the files
// service, the store engine, the sync journal, the SQL record adapter, the
// write queue and the leaf, over the stand-in for the native database
// commands (real SQLite; arguments and answers cross as JSON text, as they
// do to and from the shell). Counted at the boundary: the commands sent (each
// one round trip to the native side) and the bytes of their arguments and
// answers; and in the page, every character JSON.stringify writes during
// the save (the boundary's own text included). The anchor is the note
// itself: for a 1 MB note, the bytes a save sends and serialises against
// the note's size.
import { createSqlJsInvoke } from "../../web/src/platform/database/testing/sqlJsInvoke";
import { loadWasm } from "../../web/src/core/engines/loadWasm";
import { nativeDatabases } from "../../web/src/core/store/native";
import { recordStoreOver } from "../../web/src/core/store/records";
import { syncJournal } from "../../web/src/core/sync/journal";
import { openWorkspaceServices } from "../../web/src/core/workspace/services";
import type { OpenedFile } from "../../web/src/core/model/records";
import { loadTestStore } from "../../web/scripts/test-store.mjs";

interface Counted { trips: number; sent: number; answered: number; serialised: number; commands: Map<string, number> }

const stringify = JSON.stringify;
const utf8 = (v: unknown) => new TextEncoder().encode(stringify(v ?? null)).length;

function paragraph(i: number): string {
  return `Paragraph ${i}: the quick brown fox jumps over the lazy dog, and the [[Other]] note is #linked.\n\n`;
}

function noteOf(bytes: number): string {
  let text = "# Plan\n\n";
  for (let i = 0; text.length < bytes; i++) text += paragraph(i);
  return text;
}

export async function main(): Promise<void> {
  const fake = await createSqlJsInvoke();
  const counted: Counted = { trips: 0, sent: 0, answered: 0, serialised: 0, commands: new Map() };
  const invoke = (async (command: string, args: Record<string, unknown>) => {
    counted.trips++;
    counted.sent += utf8(args);
    counted.commands.set(command, (counted.commands.get(command) ?? 0) + 1);
    const answer = await fake.invoke(command, args);
    counted.answered += utf8(answer);
    return answer;
  }) as typeof fake.invoke;
  const db = await nativeDatabases({ invoke }).open("bench", "g1");
  const journal = syncJournal(db.adapter, { writerId: "w1" });
  const engine = loadWasm(() => loadTestStore(), "@ferngrove/store-wasm");
  const s = await openWorkspaceServices(recordStoreOver(journal.adapter), { engine });

  const measure = async (label: string, work: () => Promise<unknown>) => {
    Object.assign(counted, { trips: 0, sent: 0, answered: 0, serialised: 0, commands: new Map() });
    JSON.stringify = ((...a: Parameters<typeof stringify>) => {
      const text = stringify(...a);
      counted.serialised += text?.length ?? 0;
      return text;
    }) as typeof stringify;
    const start = performance.now();
    try {
      await work();
    } finally {
      JSON.stringify = stringify;
    }
    const ms = performance.now() - start;
    const by = [...counted.commands].map(([c, n]) => `${c} ${n}`).join(", ");
    console.log(`${label}: ${counted.trips} round trips (${by}), ${counted.sent} bytes sent, ${counted.answered} answered, ${ms.toFixed(1)} ms`);
    return { ...counted };
  };

  for (const bytes of [2_000, 1_000_000]) {
    const content = noteOf(bytes);
    const created = await s.files.create({ content });
    let opened = (await s.files.open(String(created.id))) as OpenedFile;
    // A warm-up save, then the one counted: one more line at the end.
    opened = await s.files.save(opened, { content: `${content}one\n` });
    const next = `${content}one\ntwo\n`;
    const size = utf8(next) - 2;
    const save = await measure(`save of a ${size}-byte note`, async () => { opened = await s.files.save(opened, { content: next }); });
    console.log(`  bytes sent ${(save.sent / size).toFixed(2)}×, characters serialised in the page ${(save.serialised / size).toFixed(2)}× `
      + `the note's size (anchor ${size} bytes)`);
  }
  await db.close();
}
