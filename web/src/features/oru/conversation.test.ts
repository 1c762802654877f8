// The conversation service over the real store and assistant engines and
// the real workspace services, against the double's scripted model in the
// Ollama format: a streamed answer, a tool call that makes a task, the step
// limit and "Keep going", a message queued during an answer sent once, the
// draft put back when its message did not land, and selections that race.
import { beforeEach, describe, expect, test } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { useServiceDouble } from "../../core/workspace/testkit";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import type { ConversationStore } from "../../core/data/oru/records";
import { countingConversations } from "./testkit";
import { conversationService, stopNotice, TEXTS, type ConversationServiceDeps } from "./conversation";

const oru = await loadOru();

const double = useServiceDouble();
const workspace = testWorkspace();
let s: WorkspaceServices;
let conversations: ConversationStore;

beforeEach(async () => {
  ({ s } = await workspace.open());
  conversations = await countingConversations((await workspace.open()).store);
  await double.d.control("POST", "model/reset");
});

const script = (...turns: unknown[]) => double.d.control("POST", "model/turns", { turns });
const requests = async () => (await double.d.control("GET", "model/requests")).requests as { body: { messages: { content: string }[] } }[];

function serviceOf(over: Partial<ConversationServiceDeps> = {}) {
  let n = 0, t = 0;
  return conversationService({
    conversations, actions: oru, host: oruHostServices(s),
    setup: async () => ({ provider: { kind: "ollama", baseUrl: `${double.d.url}/ollama` }, model: "fern-small" }),
    fetch: (url, init) => fetch(url, init),
    newId: () => `m${++n}`, now: () => new Date(Date.UTC(2027, 0, 10, 10) + ++t * 1000).toISOString(),
    ...over,
  });
}

const roles = (svc: ReturnType<typeof serviceOf>) =>
  svc.snapshot().view?.messages.map((m) => `${m.role}:${m.parts.map((p) => p.type === "text" ? p.text : p.type).join("+")}`);

const until = async (what: () => boolean) => {
  for (let i = 0; i < 400 && !what(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(what()).toBe(true);
};

describe("a request", () => {
  test("streams the answer and runs a tool call against the workspace", async () => {
    const svc = serviceOf();
    await svc.refresh();
    await script({ toolCalls: [{ name: "create_task", arguments: { title: "Repot the fern" } }] }, { deltas: ["Added ", "it — ", "naïve 🌿"] });
    const seen: string[] = [];
    svc.subscribe((st) => { if (st.streaming?.text) seen.push(st.streaming.text); });
    await svc.send("Remind me to repot the fern");
    expect((await s.tasks.list()).map((x) => x.title)).toEqual(["Repot the fern"]);
    expect(roles(svc)).toEqual(["user:Remind me to repot the fern", "assistant:toolCall", "user:toolResult", "assistant:Added it — naïve 🌿"]);
    expect(seen).toEqual(expect.arrayContaining(["Added ", "Added it — "]));
    // The tool's answer reached the model.
    expect((await requests())[1].body.messages.at(-1)?.content).toMatch(/^\[create_task answered\] Created the task "Repot the fern"/);
    expect(svc.snapshot().list.map((c) => c.id)).toEqual([svc.snapshot().selectedId]);
    expect(stopNotice(svc.snapshot().view)).toBeNull();
  });

  test("stops at the step limit, and Keep going sends on", async () => {
    const svc = serviceOf({ maxTurns: 2 });
    await svc.refresh();
    await script({ toolCalls: [{ name: "list_tasks", arguments: {} }] }, { toolCalls: [{ name: "list_tasks", arguments: {} }] });
    await svc.send("Tidy my tasks");
    expect(stopNotice(svc.snapshot().view)).toEqual({ text: "Oru stopped after 2 steps, the limit for one request.", keepGoing: true });
    await script({ deltas: ["All tidy."] });
    await svc.keepGoing();
    expect(roles(svc)?.slice(-2)).toEqual(["user:Keep going", "assistant:All tidy."]);
    expect(stopNotice(svc.snapshot().view)).toBeNull();
  });

  test("a provider error is shown and the user's message stays in the log", async () => {
    const svc = serviceOf();
    await svc.refresh();
    await script({ error: { status: 429, message: "slow down" } });
    await svc.send("Hello");
    expect(svc.snapshot().error).toBe("The model provider returned an error (HTTP 429).");
    expect(roles(svc)).toEqual(["user:Hello"]);
    expect(svc.composer(svc.snapshot().selectedId).draft).toBe("");
  });
});

describe("costs and limits", () => {
  // gpt-4o at $2.50 / $10 a million tokens: 0.25 + 0.10 a step.
  const cloud = () => ({ provider: { kind: "openai" as const, baseUrl: `${double.d.url}/openai/v1`, apiKey: "key-1" }, model: "gpt-4o" });
  const step = { toolCalls: [{ name: "list_tasks", arguments: {} }], usage: { input: 100_000, output: 10_000 } };

  test("each answer records what it used; a request stops once it spent its limit, and Keep going goes on", async () => {
    const svc = serviceOf({ setup: async () => cloud(), budgetUsd: () => 0.5 });
    await svc.refresh();
    await script(step, step);
    await svc.send("Sort my tasks");
    const answers = svc.snapshot().view!.messages.filter((m) => m.role === "assistant");
    expect(answers.map((m) => m.usage)).toEqual([
      { model: "gpt-4o", inputTokens: 100_000, outputTokens: 10_000, costUsd: 0.35 },
      { model: "gpt-4o", inputTokens: 100_000, outputTokens: 10_000, costUsd: 0.35 },
    ]);
    expect(stopNotice(svc.snapshot().view)).toEqual({ text: "Oru stopped at the $0.50 spending limit for one request.", keepGoing: true });
    expect((await requests()).length).toBe(2);
    // The limit is per request: Keep going starts a new one.
    await script({ deltas: ["Sorted."], usage: { input: 10, output: 2 } });
    await svc.keepGoing();
    expect(roles(svc)?.slice(-2)).toEqual(["user:Keep going", "assistant:Sorted."]);
    expect(stopNotice(svc.snapshot().view)).toBeNull();
  });

  test("answers from this computer cost nothing and never stop on the limit; unpriced ones carry no cost", async () => {
    const svc = serviceOf({ budgetUsd: () => 0.01 });
    await svc.refresh();
    await script(step, { deltas: ["Done."], usage: { input: 5, output: 1 } });
    await svc.send("Sort my tasks");
    expect(svc.snapshot().view!.messages.filter((m) => m.role === "assistant").map((m) => m.usage?.costUsd)).toEqual([0, 0]);
    expect(stopNotice(svc.snapshot().view)).toBeNull();

    const unknown = serviceOf({ setup: async () => ({ ...cloud(), model: "house-model" }), budgetUsd: () => 0.01 });
    await unknown.refresh();
    await script({ deltas: ["Hi."], usage: { input: 5, output: 1 } });
    await unknown.send("Hello");
    expect(unknown.snapshot().view!.messages.at(-1)?.usage).toEqual({ model: "house-model", inputTokens: 5, outputTokens: 1 });
  });

  test("the system prompt goes first, built with the tools the request offers", async () => {
    const seen: string[][] = [];
    const svc = serviceOf({ system: (_id, tools) => { seen.push(tools); return oru.buildSystemPrompt({ tools, today: "2027-01-10" }); } });
    await svc.refresh();
    await script({ deltas: ["Hi."] });
    await svc.send("Hello");
    const [first] = (await requests())[0].body.messages as { role: string; content: string }[];
    expect(first.role).toBe("system");
    expect(first.content.startsWith(oru.oruPersonaDefault())).toBe(true);
    expect(first.content).toContain("Today is Sunday, 10 January 2027.");
    expect(seen[0]).toContain("create_task");
    expect(first.content).toContain(`Your tools now: ${seen[0].join(", ")}.`);
  });

  test("the prompt is built while the message is written, and the request goes out on the conversation just written", async () => {
    const order: string[] = [];
    const svc = serviceOf({
      conversations: { ...conversations,
        append: async (...a: Parameters<ConversationStore["append"]>) => {
          order.push("append");
          const v = await conversations.append(...a);
          order.push("appended");
          return v;
        },
        get: (id: string) => { order.push("get"); return conversations.get(id); } },
      system: () => { order.push("system"); return null; },
    });
    await svc.refresh();
    const id = (await svc.create())!;
    await script({ deltas: ["Hi."] });
    order.length = 0;
    await svc.send("Hello");
    expect((await requests())[0].body.messages.at(-1)?.content).toBe("Hello");
    // Before the answer's own write nothing is read again.
    expect(order.slice(0, order.indexOf("appended") + 1)).toEqual(["system", "append", "appended"]);
    expect(order[order.indexOf("appended") + 1]).toBe("append");
    expect(svc.snapshot().view?.id).toBe(id);
  });
});

describe("condensing", () => {
  test("a long conversation is summarised, the summary goes in place of what it covers and into the next one", async () => {
    const svc = serviceOf({ condenseAtChars: 150 });
    await svc.refresh();
    const long = "Ferns like shade. ".repeat(8);
    const contents = async (i: number) => (await requests())[i].body.messages.map((m) => m.content);
    const lead = "[Earlier in this conversation, condensed]\n";
    await script({ deltas: [long] }, { deltas: ["Noted."] });
    await svc.send("Tell me about ferns");
    await svc.send("And about moss");
    expect(svc.snapshot().view?.condensed).toBeNull();
    await script({ deltas: ["S1"] }, { deltas: ["Moss likes damp."] });
    await svc.send("Anything else?");
    expect(svc.snapshot().view?.condensed).toMatchObject({ count: 1, summary: "S1" });
    expect((await contents(2))[0]).toBe("Tell me about ferns");
    expect(await contents(2)).toHaveLength(2);
    expect(await contents(3)).toEqual([`${lead}S1`, long, "And about moss", "Noted.", "Anything else?"]);
    await script({ deltas: ["S2"] }, { deltas: ["You're welcome."] });
    await svc.send("Thanks");
    expect(svc.snapshot().view?.condensed).toMatchObject({ count: 3, summary: "S2" });
    expect((await contents(4)).slice(0, 3)).toEqual([`${lead}S1`, long, "And about moss"]);
    expect(await contents(5)).toEqual([`${lead}S2`, "Noted.", "Anything else?", "Moss likes damp.", "Thanks"]);
    // Every message stays in the log; only the model reads less.
    expect(svc.snapshot().view?.messages).toHaveLength(8);
  });
});

describe("a wake", () => {
  test("is sent once per slot, from however many devices", async () => {
    const c = await conversations.create({ title: "Ivy" });
    const [one, two] = [serviceOf(), serviceOf()];
    await one.refresh();
    await two.refresh();
    await script({ deltas: ["Morning check done."] });
    expect(await one.wake(c.id, "wake-f1-slot", "Check in")).toBe(true);
    expect(await two.wake(c.id, "wake-f1-slot", "Check in")).toBe(true);
    expect((await conversations.get(c.id))?.messages.map((m) => m.id)[0]).toBe("wake-f1-slot");
    expect((await requests()).length).toBe(1);
  });

  test("tells the system prompt the slot it woke for; a message the user sends does not", async () => {
    const c = await conversations.create({ title: "Ivy" });
    const asked: unknown[] = [];
    const svc = serviceOf({ system: (_id, _tools, wake) => { asked.push(wake ?? null); return null; } });
    await svc.refresh();
    await script({ deltas: ["Checked."] }, { deltas: ["Hello."] });
    expect(await svc.wake(c.id, "wake-f1-2027-01-10T07:30:00.000Z", "Check in", "2027-01-10T07:30:00.000Z")).toBe(true);
    await svc.select(c.id);
    await svc.send("Hi");
    expect(asked).toEqual([{ slot: "2027-01-10T07:30:00.000Z" }, null]);
  });
});

describe("the composer", () => {
  test("a message typed while Oru answers is sent once, after the answer", async () => {
    const svc = serviceOf();
    await svc.refresh();
    await script({ deltas: ["one ", "two ", "three"], delayMs: 40 }, { deltas: ["second answer"] });
    const first = svc.send("First");
    await until(() => !!svc.snapshot().streaming?.text);
    const id = svc.snapshot().selectedId!;
    await svc.send("Then this");
    expect(svc.composer(id)).toEqual({ draft: "Then this", attachments: [], queued: true });
    // Sending again while queued does not send twice.
    await svc.send("Then this");
    await first;
    await until(() => svc.snapshot().runningId === null && (svc.snapshot().view?.messages.length ?? 0) === 4);
    expect(roles(svc)).toEqual(["user:First", "assistant:one two three", "user:Then this", "assistant:second answer"]);
    expect(svc.composer(id)).toEqual({ draft: "", attachments: [], queued: false });
    expect((await requests()).length).toBe(2);
  });

  test("Cancel queued message keeps the draft and sends nothing", async () => {
    const svc = serviceOf();
    await svc.refresh();
    await script({ deltas: ["a", "b"], delayMs: 40 });
    const first = svc.send("First");
    await until(() => svc.snapshot().runningId !== null);
    const id = svc.snapshot().selectedId!;
    await svc.send("Later");
    svc.cancelQueued(id);
    await first;
    expect(svc.composer(id)).toEqual({ draft: "Later", attachments: [], queued: false });
    expect((await requests()).length).toBe(1);
  });

  test.each([
    ["nothing typed since", null, "Lost words"],
    ["something typed since", "A new thought", "A new thought"],
  ])("a message that did not land comes back unless retyped (%s)", async (_name, typed, left) => {
    const failing: ConversationStore = {
      ...conversations,
      append: async () => {
        if (typed) svc.setDraft(svc.snapshot().selectedId, typed);
        throw new Error("disk full");
      },
    };
    const svc = serviceOf({ conversations: failing });
    await svc.refresh();
    await svc.send("Lost words");
    expect(svc.snapshot().persistenceError).toBe(TEXTS.persistence("disk full"));
    expect(svc.composer(svc.snapshot().selectedId).draft).toBe(left);
    // Requests are paused: nothing more is sent.
    await svc.send("Again");
    expect((await requests()).length).toBe(0);
  });
});

describe("attachments", () => {
  const plan = { fileId: "file-plan", title: "Garden plan" };
  const read = async (a: { fileId: string; title: string }) => ({ type: "attachment" as const, ...a, text: "Beans by the fence" });

  test("a File goes with the message, alone or with text, and the model reads its text", async () => {
    const svc = serviceOf({ prepareAttachment: read });
    await svc.refresh();
    await script({ deltas: ["Beans, then."] }, { deltas: ["Noted."] });
    svc.attach(null, plan);
    svc.attach(null, plan);
    expect(svc.composer(null).attachments).toEqual([plan]);
    await svc.send("");
    const id = svc.snapshot().selectedId!;
    expect(roles(svc)).toEqual(["user:attachment", "assistant:Beans, then."]);
    expect(svc.composer(id)).toEqual({ draft: "", attachments: [], queued: false });
    expect((await requests())[0].body.messages.at(-1)?.content).toBe("[attached Garden plan]\nBeans by the fence");
    svc.attach(id, plan);
    svc.detach(id, plan.fileId);
    svc.attach(id, { fileId: "file-b", title: "B" });
    await svc.send("And this?");
    expect(roles(svc)?.slice(-2)).toEqual(["user:attachment+And this?", "assistant:Noted."]);
  });

  test("another conversation opened while the Files are read: nothing is sent, the message comes back", async () => {
    const other = await conversations.create({ title: "Other" });
    let svc!: ReturnType<typeof serviceOf>;
    svc = serviceOf({
      prepareAttachment: async (a) => { await svc.select(other.id); return read(a); },
    });
    await svc.refresh();
    const id = (await svc.create())!;
    svc.setDraft(id, "Look at this");
    svc.attach(id, plan);
    await svc.send("Look at this");
    expect(svc.snapshot().error).toBe(TEXTS.attachmentsMoved);
    expect(svc.composer(id)).toEqual({ draft: "Look at this", attachments: [plan], queued: false });
    expect((await conversations.get(id))?.messages).toEqual([]);
    expect((await requests()).length).toBe(0);
  });

  test("a File that cannot be read fails the send and stays staged", async () => {
    const svc = serviceOf({ prepareAttachment: async () => { throw new Error("Could not read “Garden plan” to give it to Oru."); } });
    await svc.refresh();
    svc.attach(null, plan);
    await svc.send("Read it");
    expect(svc.snapshot().error).toBe("Could not read “Garden plan” to give it to Oru.");
    const key = svc.snapshot().selectedId;
    expect(svc.composer(key)).toEqual({ draft: "Read it", attachments: [plan], queued: false });
    expect((await requests()).length).toBe(0);
  });
});

describe("selecting", () => {
  test("only the latest selection is shown; none while Oru works elsewhere", async () => {
    const a = await conversations.create({ title: "A" });
    const b = await conversations.create({ title: "B" });
    const slow: ConversationStore = {
      ...conversations,
      get: async (id) => {
        if (id === a.id) await new Promise((r) => setTimeout(r, 60));
        return conversations.get(id);
      },
    };
    const svc = serviceOf({ conversations: slow });
    await svc.refresh();
    const first = svc.select(a.id);
    const second = svc.select(b.id);
    expect(await second).toBe(true);
    expect(await first).toBe(false);
    expect(svc.snapshot().view?.title).toBe("B");

    await script({ deltas: ["x", "y"], delayMs: 40 });
    const running = svc.send("Go");
    await until(() => svc.snapshot().runningId !== null);
    expect(await svc.select(a.id)).toBe(false);
    expect(svc.snapshot().error).toBe(TEXTS.busyElsewhere);
    expect(await svc.create()).toBeNull();
    expect(svc.snapshot().error).toBe(TEXTS.busyHere);
    expect(await svc.switchModel("ollama", "fern-large")).toBe(false);
    expect(svc.snapshot().error).toBe(TEXTS.switchWhileRunning);
    await running;
    expect(svc.snapshot().selectedId).toBe(b.id);
  });

  test("rename needs a name; a switched model answers; a removed conversation leaves the list", async () => {
    const svc = serviceOf();
    await svc.refresh();
    expect(await svc.switchModel("ollama", "fern-large")).toBe(false);
    expect(svc.snapshot().error).toBe(TEXTS.switchNeedsConversation);
    const id = (await svc.create())!;
    expect(await svc.rename(id, "  ")).toBe(false);
    expect(svc.snapshot().error).toBe(TEXTS.nameNeeded);
    expect(await svc.rename(id, "Garden")).toBe(true);
    expect(svc.snapshot().list.map((c) => c.title)).toEqual(["Garden"]);
    expect(await svc.switchModel("ollama", "fern-large")).toBe(true);
    expect(svc.snapshot().view?.model).toBe("fern-large");
    // The switched model answers both what the user sends and a scheduled wake.
    await script({ deltas: ["Sent."] }, { deltas: ["Woken."] });
    await svc.send("Hello");
    expect(await svc.wake(id, "wake-slot-1", "Check in")).toBe(true);
    expect(await svc.wake(id, "wake-slot-1", "Check in")).toBe(true);
    expect((await requests()).map((r) => (r.body as unknown as { model: string }).model)).toEqual(["fern-large", "fern-large"]);
    expect(await svc.remove(id)).toBe(true);
    expect(svc.snapshot().list).toEqual([]);
    expect(svc.snapshot().selectedId).toBeNull();
  });
});
