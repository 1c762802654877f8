// The views and the Doorstep of 5,000 rows from 2,000 senders (a third let
// in, a tenth turned away, the rest at the door) against grouping the same
// rows with a Map and Object.groupBy (target ≤ 3×), and the message key of
// 5,000 Message-IDs against the npm cyrb53 in base 36 (target ≤ 1.2×).
// Runs alternate in one process; the ratio is of medians.
import npmCyrb53 from "../../web/node_modules/cyrb53/index.js";
import { messageKey } from "../../web/src/features/mail/keys";
import type { InboxRow } from "../../web/src/features/mail/rows";
import { buildViews, emptySorting, type Box, type SenderDecision } from "../../web/src/features/mail/sorting";

const ROWS = 5_000;
const SENDERS = 2_000;
const ROUNDS = 41;

function fixture() {
  const rows: InboxRow[] = [];
  for (let i = 0; i < ROWS; i++) {
    const s = (i * 7919) % SENDERS;
    rows.push({
      uid: ROWS - i, sender: `Sender ${s}`, senderId: `sender${s}@example.test`, messageId: `<m${i}.${s}@example.test>`,
      isList: s % 5 === 0, isBulk: s % 11 === 0, subject: s % 13 === 0 ? "Your order shipped" : `Subject ${i}`,
      date: new Date(Date.UTC(2026, 0, 1) - i * 60_000), dateLabel: "", snippet: "", unread: i % 3 === 0,
    });
  }
  const senders = new Map<string, SenderDecision>();
  const boxes: Box[] = ["letters", "reading", "receipts"];
  for (let s = 0; s < SENDERS; s++) {
    const address = `sender${s}@example.test`;
    if (s % 3 === 0) senders.set(address, { id: address, accountId: "a", address, box: boxes[s % 9 === 0 ? 1 : s % 2 ? 2 : 0], decidedAt: String(s) });
    else if (s % 10 === 1) senders.set(address, { id: address, accountId: "a", address, box: "turnedAway", decidedAt: String(s) });
  }
  return { rows, sorting: { ...emptySorting(), senders } };
}

// Object.groupBy where the runtime has it (Node 20 has not), else the same
// grouping with a Map.
const groupBy = (Object as { groupBy?: <T>(items: T[], key: (t: T) => string) => Partial<Record<string, T[]>> }).groupBy
  ?? (<T>(items: T[], key: (t: T) => string) => {
    const m = new Map<string, T[]>();
    for (const it of items) { const k = key(it); const g = m.get(k); if (g) g.push(it); else m.set(k, [it]); }
    return Object.fromEntries(m) as Partial<Record<string, T[]>>;
  });

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

function time(run: () => unknown): number {
  const start = performance.now();
  run();
  return performance.now() - start;
}

export async function main() {
  const { rows, sorting } = fixture();
  const read = new Set<number>([1, 2, 3]);
  let sink = 0;
  const ours = () => {
    const v = buildViews(rows, sorting, read);
    sink += v.doorstep.length + v.fresh.length + v.badge;
  };
  // The anchor: the same rows grouped by their box, the undecided senders
  // counted with their latest row in a Map.
  const anchor = () => {
    const groups = groupBy(rows, (r) => sorting.senders.get(r.senderId)?.box ?? "doorstep");
    const door = new Map<string, { count: number; latest: InboxRow }>();
    for (const r of groups.doorstep ?? []) {
      const d = door.get(r.senderId);
      if (d) d.count++;
      else door.set(r.senderId, { count: 1, latest: r });
    }
    sink += door.size + (groups.letters?.length ?? 0);
  };
  const ids = rows.map((r) => r.messageId);
  const keys = () => { for (let i = 0; i < ids.length; i++) sink += messageKey(ids[i], 1, i).length; };
  const npmKeys = () => { for (let i = 0; i < ids.length; i++) sink += ("m" + npmCyrb53(ids[i].trim()).toString(36)).length; };

  for (let i = 0; i < 5; i++) { ours(); anchor(); keys(); npmKeys(); }
  const t = { ours: [] as number[], anchor: [] as number[], keys: [] as number[], npm: [] as number[] };
  for (let i = 0; i < ROUNDS; i++) {
    if (i % 2) { t.anchor.push(time(anchor)); t.ours.push(time(ours)); t.npm.push(time(npmKeys)); t.keys.push(time(keys)); }
    else { t.ours.push(time(ours)); t.anchor.push(time(anchor)); t.keys.push(time(keys)); t.npm.push(time(npmKeys)); }
  }
  const v = median(t.ours), a = median(t.anchor), k = median(t.keys), n = median(t.npm);
  console.log(`rows ${ROWS}, senders ${SENDERS}, doorstep ${buildViews(rows, sorting, read).doorstep.length} (sink ${sink % 7})`);
  console.log(`views and Doorstep: ${v.toFixed(3)} ms against Map/Object.groupBy ${a.toFixed(3)} ms = ${(v / a).toFixed(2)}× (target ≤ 3×)`);
  console.log(`message keys: ${k.toFixed(3)} ms against npm cyrb53 ${n.toFixed(3)} ms = ${(k / n).toFixed(2)}× (target ≤ 1.2×)`);
}
