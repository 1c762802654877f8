// Background titles over the real store and assistant engines against the
// double's scripted model: asked once after the first answer, never over a
// name the user gave meanwhile, never past the day's budget, and only by
// the window that holds the lock.
import { beforeEach, expect, test } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { useServiceDouble } from "../../core/workspace/testkit";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import type { ConversationStore, MessageEvent } from "../../core/data/oru/records";
import { countingConversations } from "./testkit";
import { backgroundTitler, TITLES_BUDGET_KEY, TITLES_LOCK, TITLES_PER_DAY } from "./titles";

const oru = await loadOru();

const double = useServiceDouble();
const workspace = testWorkspace();
let conversations: ConversationStore;
const setup = () => ({ provider: { kind: "ollama" as const, baseUrl: `${double.d.url}/ollama` }, model: "fern-small" });
const script = (...turns: unknown[]) => double.d.control("POST", "model/turns", { turns });
const asked = async () => ((await double.d.control("GET", "model/requests")).requests as unknown[]).length;

function memory(): Pick<Storage, "getItem" | "setItem"> {
  const m = new Map<string, string>();
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v) };
}

beforeEach(async () => {
  conversations = await countingConversations((await workspace.open()).store);
  await double.d.control("POST", "model/reset");
});

async function answered(first = "Plan my week", answer = "Here is a plan.") {
  const c = await conversations.create({ provider: "ollama", model: "fern-small" });
  await conversations.append(c.id, [
    { id: "u1", kind: "message", role: "user", parts: [{ type: "text", text: first }], at: "2027-01-10T09:00:00.000Z" },
    { id: "a1", kind: "message", role: "assistant", parts: [{ type: "text", text: answer }], at: "2027-01-10T09:00:01.000Z" },
  ] as MessageEvent[]);
  return c.id;
}

test("an untitled conversation is named once from the model's reply", async () => {
  const storage = memory();
  const title = backgroundTitler({ rules: oru, conversations, fetch: (u, i) => fetch(u, i), today: () => "2027-01-10", storage, locks: null });
  const id = await answered();
  await script({ match: "Give this conversation a short title", deltas: ["\"Weekly ", "plan.\""] });
  expect(await title(id, setup())).toBe("Weekly plan");
  expect((await conversations.get(id))?.title).toBe("Weekly plan");
  const prompt = (await double.d.control("GET", "model/requests")).requests[0].body.messages[0].content as string;
  expect(prompt).toContain("User: Plan my week\nOru: Here is a plan.");
  // Named now: no second request.
  expect(await title(id, setup())).toBeNull();
  expect(await asked()).toBe(1);
  expect(JSON.parse(storage.getItem(TITLES_BUDGET_KEY)!)).toEqual({ day: "2027-01-10", used: 1 });
});

test("a name the user gives while the model thinks is kept", async () => {
  const title = backgroundTitler({ rules: oru, conversations, fetch: (u, i) => fetch(u, i), today: () => "2027-01-10", storage: memory(), locks: null });
  const id = await answered();
  await script({ match: "Give this conversation a short title", deltas: ["Weekly ", "plan"], delayMs: 60 });
  const pending = title(id, setup());
  await new Promise((r) => setTimeout(r, 30));
  await conversations.append(id, [], { title: "Mine" });
  expect(await pending).toBeNull();
  expect((await conversations.get(id))?.title).toBe("Mine");
});

test("no request past the day's budget, a new day starts afresh, a failing model leaves it untitled", async () => {
  const storage = memory();
  let day = "2027-01-10";
  storage.setItem(TITLES_BUDGET_KEY, JSON.stringify({ day, used: TITLES_PER_DAY }));
  const title = backgroundTitler({ rules: oru, conversations, fetch: (u, i) => fetch(u, i), today: () => day, storage, locks: null });
  const id = await answered();
  expect(await title(id, setup())).toBeNull();
  expect(await asked()).toBe(0);
  day = "2027-01-11";
  await script({ match: "Give this conversation a short title", error: { status: 500, message: "down" } });
  expect(await title(id, setup())).toBeNull();
  expect((await conversations.get(id))?.title).toBe("");
  expect(JSON.parse(storage.getItem(TITLES_BUDGET_KEY)!)).toEqual({ day: "2027-01-11", used: 1 });
});

// Node has no Web Locks; this one answers as the browser's does for a lock
// asked for only if free.
function locksHeldElsewhere(held: () => boolean) {
  const asked: unknown[] = [];
  const locks = {
    request: (name: string, options: LockOptions, work: (lock: Lock | null) => Promise<unknown>) => {
      asked.push([name, options]);
      return work(held() ? null : ({ name, mode: "exclusive" } as Lock));
    },
  } as unknown as Pick<LockManager, "request">;
  return { locks, asked };
}

test("only the window holding the lock titles", async () => {
  let elsewhere = true;
  const { locks, asked: requests } = locksHeldElsewhere(() => elsewhere);
  const title = backgroundTitler({ rules: oru, conversations, fetch: (u, i) => fetch(u, i), today: () => "2027-01-10", storage: memory(), locks });
  const id = await answered();
  expect(await title(id, setup())).toBeNull();
  expect(await asked()).toBe(0);
  elsewhere = false;
  await script({ match: "Give this conversation a short title", deltas: ["Week"] });
  expect(await title(id, setup())).toBe("Week");
  expect(requests).toEqual([[TITLES_LOCK, { ifAvailable: true }], [TITLES_LOCK, { ifAvailable: true }]]);
});
