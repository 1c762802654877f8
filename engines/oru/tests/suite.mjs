// The assistant engine through its glue, as the page calls it: the tool
// catalogue and tool calls, actions run step by step against services in
// script (two at once, with other calls in between), the web gate over a
// chain of redirects, the relay's subjects and text frames in UTF-16 units,
// task trailers, and the fixed texts for operations a module lacks.
import { assert, eq, throwsWith } from "../../tests/helpers.mjs";

const NOW = "2026-03-04T05:06:07.000Z";
const same = (a, b, what) => eq(JSON.stringify(a), JSON.stringify(b), what);
const result = async (p) => JSON.parse(await p);

// Tasks kept in script, with the service's method names and a way to hold
// a call open until the test lets it go.
function taskHost() {
  const tasks = new Map();
  let n = 0;
  const held = [];
  const hold = () => new Promise((resolve) => held.push(resolve));
  const host = {
    profileId: "human",
    calls: [],
    holding: false,
    tasks: {
      async create(input) {
        host.calls.push(["create", input.title]);
        if (host.holding) await hold();
        const t = { id: `t${++n}`, completed: false, profileId: "human", ...input };
        tasks.set(t.id, t);
        return t;
      },
      async get(id) { return tasks.get(id) ?? null; },
      async list() { return [...tasks.values()]; },
      async update(id, patch) { const t = { ...tasks.get(id), ...patch }; tasks.set(id, t); return t; },
      async setCompleted(id, completed) { const t = { ...tasks.get(id), completed }; tasks.set(id, t); return { changed: [t], next: null }; },
      async archive(id) { tasks.delete(id); },
    },
  };
  return { host, tasks, release: () => held.splice(0).forEach((r) => r()) };
}

const call = (name, args, id = "c1") => ({ id, name, arguments: args });

const commonCases = [
  ["catalogue: every tool names its action, parsed once, kernel tools a part of it", ({ oru }) => {
    const tools = oru.oruTools();
    assert(tools === oru.oruTools(), "the catalogue is parsed once and kept");
    assert(tools.length >= 10, "tools offered");
    for (const t of tools) {
      eq(oru.toolNameToActionType(t.name), t.actionType, `${t.name}'s action`);
      eq(oru.oruToolUndoable(t.name), t.undoable, `${t.name} undoable`);
      eq(t.parameters.type, "object", `${t.name} takes an object`);
    }
    const kernel = oru.oruKernelTools();
    assert(kernel.length > 0 && kernel.every((k) => tools.some((t) => t.name === k.name) && k.kernel), "kernel ⊂ catalogue");
    eq(oru.oruToolUndoable("no_such_tool"), false, "unknown tool");
    const types = oru.oruActionTypes();
    eq(types.length, 132, "action types");
    eq(new Set(types.map((t) => t[0])).size, 132, "distinct types");
    eq(new Set(types.map((t) => t[1])).size, 132, "distinct tool names");
    for (const [tool, type] of [["create_task", "createTask"], ["file_list", "deskList"], ["file_open", "deskOpen"],
      ["file_replace_text", "mdEdit"], ["file_move", "deskMove"], ["query_schedule", "querySchedule"], ["set_timer", "setTimer"],
      ["sheet_set_cell", "sheetSetCell"], ["doc_table_set_cell", "docTableSetCell"], ["project_git_diff", "projectGitDiff"],
      ["verify_identity", "verifyIdentity"], ["memory_save", "memorySave"], ["web_fetch", "webFetch"]])
      eq(oru.toolNameToActionType(tool), type, tool);
    eq(oru.toolNameToActionType("display"), undefined, "a turn control is no action");
    const offered = oru.offeredTools({ tasks: {}, taskLists: {} }).map((t) => t.name);
    assert(offered.includes("create_task") && offered.includes("create_task_list"), "tools of the services handed in");
    assert(!offered.includes("file_open") && !offered.includes("web_fetch") && !offered.includes("create_event"), "no tool without its service");
    eq(oru.offeredTools({}).length, 0, "nothing without services");
    eq(oru.toolNameToActionType("createTask"), undefined, "the type is not a tool name");
  }],

  ["tool calls: arguments as text or object; bad ones become an error for the model; unknown tools nothing", ({ oru }) => {
    eq(oru.toolCallToAction(call("no_such_tool", "{}")), undefined, "unknown tool");
    same(oru.toolCallToAction(call("create_task", '{"title":"Buy fern food","priority":2}')),
      { type: "createTask", tool: "create_task", callId: "c1", input: { title: "Buy fern food", priority: 2 } }, "JSON text");
    same(oru.toolCallToAction(call("list_tasks", undefined, "c9")), { type: "listTasks", tool: "list_tasks", callId: "c9", input: {} }, "no arguments");
    const table = [
      ['{"title":', "The arguments of create_task are not valid JSON."],
      [{}, "Invalid arguments for create_task: arguments: missing title."],
      [{ title: 7 }, "Invalid arguments for create_task: title: must be string."],
      [{ title: "x", priority: 5 }, "Invalid arguments for create_task: priority: is too large."],
      [{ title: "x", priority: 1.5 }, "Invalid arguments for create_task: priority: must be integer."],
      [{ title: "x", colour: "red" }, "Invalid arguments for create_task: arguments: unknown field colour."],
      [[1], "Invalid arguments for create_task: arguments: must be object."],
    ];
    for (const [args, error] of table) {
      const a = oru.toolCallToAction(call("create_task", args));
      eq(a.error, error, JSON.stringify(args));
      eq(a.input, undefined, "no input with an error");
    }
    throwsWith(() => oru.toolCallToAction("[1"), "tool call: invalid JSON: EOF while parsing a list at line 1 column 2", "a call that is not JSON");
  }],

  ["actions: two in flight at once with other calls in between; each ends on its own", async ({ oru }) => {
    const { host, tasks, release } = taskHost();
    host.holding = true;
    const a = result(oru.executeActionHosted(oru.toolCallToAction(call("create_task", { title: "First 🌿" })), host, NOW));
    const b = result(oru.executeActionHosted(oru.toolCallToAction(call("create_task", { title: "Second" })), host, NOW));
    for (let i = 0; i < 20; i++) await null;
    eq(host.calls.length, 2, "both suspended in their call");
    // The engine answers other operations while both wait.
    eq(oru.toolNameToActionType("list_tasks"), "listTasks", "sync call while suspended");
    eq(oru.oruTurnSubject("r1", "delta"), "oru.turn.r1.delta", "another sync call");
    release();
    const [ra, rb] = await Promise.all([a, b]);
    eq(ra.content, 'Created the task "First 🌿" (id t1).', "first");
    eq(rb.content, 'Created the task "Second" (id t2).', "second");
    eq(ra.context.itemId, "t1", "item id");
    eq(tasks.size, 2, "both stored");
    const listed = await result(oru.executeActionHosted(oru.toolCallToAction(call("list_tasks", {})), host, NOW));
    eq(listed.content, "2 tasks:\n- [ ] First 🌿 (id t1)\n- [ ] Second (id t2)", "listed");
    eq(listed.context.itemCount, 2, "count");
  }],

  ["actions: a failing service, a missing method and a malformed call are results, not thrown", async ({ oru }) => {
    const { host } = taskHost();
    host.tasks.create = async () => { throw new Error("disk full"); };
    const failed = await result(oru.executeActionHosted(oru.toolCallToAction(call("create_task", { title: "x" })), host, NOW));
    same([failed.ok, failed.content, failed.context.error], [false, "Creating the task failed: disk full", "Creating the task failed: disk full"], "service failure");
    const missing = await result(oru.executeActionHosted(oru.toolCallToAction(call("file_list", {})), host, NOW));
    eq(missing.content, "Listing files failed: files.list is not available here", "no files service");
    const bad = await result(oru.executeActionHosted(oru.toolCallToAction(call("create_task", {})), host, NOW));
    same([bad.ok, bad.content], [false, "Invalid arguments for create_task: arguments: missing title."], "malformed call");
    const unknown = await result(oru.executeActionHosted({ type: "sheetSetCell", tool: "sheet_set_cell", input: {} }, host, NOW));
    eq(unknown.content, "Oru cannot do sheetSetCell here.", "action without a service");
    const gone = await result(oru.executeActionHosted(oru.toolCallToAction(call("complete_task", { id: "nope" })), host, NOW));
    eq(gone.content, "Could not complete the task: no task with that id.", "unknown task");
  }],

  ["actions: the engine refuses a handle that is not in progress", ({ engine }) => {
    throwsWith(() => engine.call("oruActionResume", 999, '{"ok":true,"value":null}'), "oru action: no action in progress with that handle", "unknown handle");
    const first = JSON.parse(engine.call("oruActionStart", JSON.stringify({ type: "listTasks", input: {} }), NOW, "{}"));
    assert(first.call && first.call.service === "tasks" && first.call.method === "list", "a call step");
    engine.call("oruActionCancel", first.handle);
    throwsWith(() => engine.call("oruActionResume", first.handle, '{"ok":true,"value":[]}'), "oru action: no action in progress with that handle", "cancelled");
  }],

  ["web fetch: every redirect is checked again; http, loopback, private, [::1] and a sixth hop are refused", async ({ oru }) => {
    const web = (chain) => ({
      seen: [],
      async fetch(req) {
        this.seen.push(req.url);
        eq(req.redirect, "manual", "never followed by the page");
        const next = chain[this.seen.length - 1];
        return next ? { status: 302, location: next } : { status: 200, contentType: "text/html", body: "<h1>Ferns</h1><p>Shade &amp; water</p><script>x()</script>" };
      },
    });
    const hops = (n) => Array.from({ length: n }, (_, i) => `https://example.org/${i + 1}`);
    const table = [
      ["http: hop", ["http://example.org/plain"], "web fetch refused: only HTTPS addresses may be fetched (redirected from https://example.org/start)."],
      ["127.0.0.1", ["https://127.0.0.1:11434/api/tags"], "web fetch refused: local and private addresses are not fetched (redirected from https://example.org/start)."],
      ["10.x", ["https://example.org/a", "https://10.0.0.7/admin"], "web fetch refused: local and private addresses are not fetched (redirected from https://example.org/a)."],
      ["[::1]", ["https://[::1]/"], "web fetch refused: local and private addresses are not fetched (redirected from https://example.org/start)."],
      ["6 hops", hops(6), "web fetch refused: more than 5 redirects."],
      ["5 hops", hops(5), null],
    ];
    for (const [name, chain, refusal] of table) {
      const w = web(chain);
      const r = await result(oru.executeActionHosted(oru.toolCallToAction(call("web_fetch", { url: "https://example.org/start" })), { web: w }, NOW));
      if (refusal) {
        same([r.ok, r.content], [false, refusal], name);
        assert(w.seen.every((u) => u.startsWith("https://example.org/")), `${name}: nothing refused was requested`);
      } else {
        same([r.ok, r.content], [true, "Text of https://example.org/5:\n\nFerns\n\nShade & water"], name);
        same(r.context.webEvidence, { url: "https://example.org/5", redirects: 5 }, `${name} evidence`);
      }
    }
  }],

  ["web gate: addresses as the gate sees them", ({ oru }) => {
    const table = [
      ["https://example.org/a?b=1", true, "https://example.org/a?b=1"],
      ["https://EXAMPLE.org", true, "https://example.org/"],
      ["http://example.org/", false, "web fetch refused: only HTTPS addresses may be fetched"],
      ["https://user:pw@example.org/", false, "web fetch refused: addresses with credentials are not fetched"],
      ["https://example.org/#top", false, "web fetch refused: addresses with a fragment are not fetched"],
      ["https://localhost/", false, "web fetch refused: local and private addresses are not fetched"],
      ["https://printer.localhost/", false, "web fetch refused: local and private addresses are not fetched"],
      ["https://0x7f.1/", false, "web fetch refused: local and private addresses are not fetched"],
      ["https://2130706433/", false, "web fetch refused: local and private addresses are not fetched"],
      ["https://192.168.1.1/", false, "web fetch refused: local and private addresses are not fetched"],
      ["https://169.254.169.254/latest/", false, "web fetch refused: local and private addresses are not fetched"],
      ["https://100.64.0.1/", false, "web fetch refused: local and private addresses are not fetched"],
      ["https://[::ffff:127.0.0.1]/", false, "web fetch refused: local and private addresses are not fetched"],
      ["https://[fe80::1]/", false, "web fetch refused: local and private addresses are not fetched"],
      ["https://[fd00::5]/", false, "web fetch refused: local and private addresses are not fetched"],
      ["https://[2001:db8::1]/", true, "https://[2001:db8::1]/"],
      ["https://8.8.8.8/", true, "https://8.8.8.8/"],
      ["https://intranet/", false, "web fetch refused: local and private addresses are not fetched"],
      ["https://bücher.example/", false, "web fetch refused: not an absolute address (invalid international domain name)"],
      ["example.org", false, "web fetch refused: not an absolute address (relative URL without a base)"],
      [`https://example.org/${"a".repeat(2030)}`, false, "web fetch refused: the address is longer than 2048 characters"],
    ];
    for (const [url, ok, want] of table) {
      const v = oru.validateWebRequest({ url });
      eq(v.ok, ok, url);
      eq(ok ? v.url : v.error, want, url);
      const a = oru.authorizeWebRequest({ url }, {}, {});
      eq(a.allowed, ok, `authorize ${url}`);
    }
    eq(oru.authorizeWebRequest({ url: "https://example.org/" }, { web: false }).reason, "web fetch refused: the web is turned off for Oru", "policy");
    eq(oru.authorizeWebRequest({ url: "https://example.org/", method: "POST" }).reason, "web fetch refused: only GET requests are sent", "method");
  }],

  ["relay: subjects round-trip; text frames count UTF-16 units and never split a pair", ({ oru }) => {
    eq(oru.oruTurnSubject("req_1-A", "approval.response"), "oru.turn.req_1-A.approval.response", "subject");
    same(oru.oruTurnParseSubject("oru.turn.req_1-A.approval.response"), { requestId: "req_1-A", stream: "approval.response" }, "parsed");
    for (const bad of ["oru.turn.x", "oru.other.x.delta", "oru.turn.a b.delta", "oru.turn.x.nope"]) eq(oru.oruTurnParseSubject(bad), null, bad);
    throwsWith(() => oru.oruTurnSubject("a.b", "delta"), "oruTurnSubject: invalid request id", "dot in id");
    throwsWith(() => oru.oruTurnSubject("a", "shout"), "oruTurnSubject: unknown stream shout", "stream");

    const one = oru.oruTurnSplitText("delta", 3, 40, "naïve 🌿 café");
    same(one, [{ stream: "delta", seq: 3, offset: 40, text: "naïve 🌿 café" }], "one frame");
    eq("naïve 🌿 café".length, 13, "13 UTF-16 units");
    const LIMIT = 512;
    const emoji = "🌿";
    // An emoji straddling or touching every split point of three frames.
    for (let at = LIMIT - 3; at <= LIMIT + 1; at++) {
      const filler = "é".repeat(at);
      const text = `${filler}${emoji}${"a".repeat(LIMIT)}${emoji}${"ü".repeat(at % 7)}${emoji}`;
      const frames = oru.oruTurnSplitText("delta", 0, 0, text);
      eq(frames.map((f) => f.text).join(""), text, `joined at ${at}`);
      let offset = 0;
      frames.forEach((f, i) => {
        eq(f.seq, i, "seq");
        eq(f.offset, offset, `offset of frame ${i} at ${at}`);
        assert(f.text.length <= LIMIT, "frame within the limit");
        const first = f.text.charCodeAt(0), last = f.text.charCodeAt(f.text.length - 1);
        assert(!(first >= 0xdc00 && first <= 0xdfff) && !(last >= 0xd800 && last <= 0xdbff), `no split pair at ${at}`);
        offset += f.text.length;
      });
      eq(offset, text.length, "offsets in UTF-16 units");
    }
    same(oru.oruTurnSplitText("reasoning", 0, 0, ""), [{ stream: "reasoning", seq: 0, offset: 0, text: "" }], "empty text");
  }],

  ["relay: a request built on one device is checked on the other; frames are checked both ways", ({ oru }) => {
    const SERVING_TEXTS = {
      not_serving: "That device is not sharing this model.",
      model_unavailable: "That device cannot run this model right now.",
      requires_update: "Update Ferngrove on that device to continue this conversation there.",
      unauthorized: "Allow sharing with this provider on that device first.",
      invalid_request: "That device could not read the request.",
    };
    const input = {
      requestId: "rq_1", conversationId: "c1", baseEventId: null, userEventId: "u1",
      userEvent: { id: "u1", kind: "message", role: "user", parts: [{ type: "text", text: "naïve 🌿" }], at: NOW },
      provider: "ollama", model: "fern-small",
    };
    const body = oru.oruTurnBuildRequest(input);
    same(Object.keys(JSON.parse(body)), ["v", "requestId", "conversationId", "baseEventId", "userEventId", "userEvent", "provider", "model", "options", "catalogVersion", "visibleWorkspace"], "fields");
    const served = { providers: [{ provider: "ollama", models: ["fern-small"] }] };
    const ok = oru.oruTurnValidateRequest(body, served, 1);
    eq(ok.ok && ok.request.userEvent.parts[0].text, "naïve 🌿", "accepted as sent");
    const edit = (patch) => JSON.stringify({ ...JSON.parse(body), ...patch });
    const table = [
      ["nothing served", body, { providers: [] }, "not_serving"],
      ["another provider", edit({ provider: "openai" }), served, "unauthorized"],
      ["another model", edit({ model: "fern-huge" }), served, "model_unavailable"],
      ["a newer relay", edit({ v: 2 }), served, "requires_update"],
      ["a newer catalogue", edit({ catalogVersion: 9 }), served, "requires_update"],
      ["event of another id", edit({ userEventId: "u2" }), served, "invalid_request"],
      ["not JSON", "{", served, "invalid_request"],
      ["a bad request id", edit({ requestId: "a.b" }), served, "invalid_request"],
    ];
    for (const [name, text, list, code] of table) {
      const r = oru.oruTurnValidateRequest(text, list, 1);
      eq(r.ok ? "ok" : r.code, code, name);
      eq(r.ok ? "" : r.message, SERVING_TEXTS[code], `${name}: the serving device's text`);
    }
    throwsWith(() => oru.oruTurnBuildRequest({ ...input, requestId: "a b" }), "oruTurnBuildRequest: invalid request id", "bad id");

    for (const frame of [
      { type: "delta", seq: 0, offset: 0, text: "🌿" }, { type: "tool", seq: 1, callId: "c", action: "create_task", label: "create task", status: "started" },
      { type: "approval", seq: 2, approvalId: "a1", request: { id: "a1" } }, { type: "done", seq: 3, lastEventId: "e9" },
      { type: "approval.response", approvalId: "a1", decision: "denied" }, { type: "cancel" },
    ]) same(oru.oruTurnDecodeFrame(oru.oruTurnEncodeFrame(frame)), frame, frame.type);
    for (const [bad, what] of [
      [{ type: "delta", seq: -1, offset: 0, text: "" }, "negative seq"], [{ type: "tool", seq: 0, callId: "c", action: "x", label: "x", status: "maybe" }, "status"],
      [{ type: "approval.response", approvalId: "a", decision: "yes" }, "decision"], [{ type: "shout" }, "type"],
    ]) throwsWith(() => oru.oruTurnEncodeFrame(bad), `oruTurnEncodeFrame: invalid ${bad.type} frame`, what);
    throwsWith(() => oru.oruTurnDecodeFrame('{"type":"done","seq":1}'), "oruTurnDecodeFrame: invalid done frame", "done without its event");
    eq(oru.oruTurnFrameStream("approval"), "approval.request", "approvals travel on their stream");
  }],

  ["task trailers and references", ({ oru }) => {
    const table = [
      ["Fix the sync\n\nCompletes: task:abc123def\nRefs: #t-9, other-7", [["complete", "abc123def"], ["reference", "t-9"], ["reference", "other-7"]]],
      ["Subject only Completes: abc", []],
      ["Subject\n\nBody mentions Completes: x in prose\n\nSigned-off-by: A <a@b>\nfixes: t1", [["complete", "t1"]]],
      ["Subject\n\nCompletes: early\n\nNot a trailer block", []],
      ["Subject\r\n\r\nCloses: win-1\r\n", [["complete", "win-1"]]],
    ];
    for (const [message, want] of table) same(oru.parseTaskTrailers(message).map((t) => [t.verb, t.reference]), want, JSON.stringify(message));
    const ids = ["abc123def", "abc123xyz", "9f8e7d6c5b"];
    const refs = [["abc123def", "abc123def"], ["9f8e7d", "9f8e7d6c5b"], ["abc123", null], ["9f8e", null], ["zzz", null]];
    for (const [ref, want] of refs) eq(oru.resolveTaskReference(ref, ids), want, ref);
  }],

  ["conversation titles", ({ oru }) => {
    const said = (...m) => m.map(([role, text]) => ({ role, text }));
    const steps = [
      [{ messages: said(["user", "Plan my week"]) }, "wait"],
      [{ messages: said(["assistant", "Hi"], ["user", "Plan my week"]) }, "wait"],
      [{ messages: said(["user", "Plan my week"], ["assistant", "  "]) }, "wait"],
      [{ messages: said(["user", "Plan my week"], ["assistant", "Sure."]) }, "ask"],
      [{ title: "Week", messages: said(["user", "Plan my week"], ["assistant", "Sure."]) }, "done"],
      [{ title: " ", messages: said(["user", "Plan"], ["assistant", "Sure."]) }, "ask"],
    ];
    for (const [state, want] of steps) eq(oru.titleStep(state), want, JSON.stringify(state));
    throwsWith(() => oru.titleStep({ messages: [{ role: "user" }] }), "title state: each message needs a role and a text", "bad state");
    const long = "ü".repeat(700);
    const prompt = oru.titlePrompt({ messages: said(["user", "Plan\n my   week"], ["assistant", long]) });
    assert(prompt.includes("\nUser: Plan my week\nOru: ") && prompt.endsWith("ü".repeat(600) + "…"), prompt.slice(0, 200));
    const replies = [
      ["Weekly garden plan", "Weekly garden plan"],
      ["\n\n  \"Weekly garden plan.\"  \nBecause you asked", "Weekly garden plan"],
      ["Title: **Repotting the fern**", "Repotting the fern"],
      ["« Planifier la semaine »", "Planifier la semaine"],
      ["# Wait for it...", "Wait for it..."],
      ["“🌿 Fern care”", "🌿 Fern care"],
      ["", ""],
      ["\"\"", ""],
      ["word ".repeat(20), "word ".repeat(12).trim()],
      ["x".repeat(70), "x".repeat(60)],
    ];
    for (const [reply, want] of replies) eq(oru.parseTitle(reply), want, JSON.stringify(reply));
  }],

  ["sessions and messages", ({ oru }) => {
    assert(/^ses_[0-9a-f]{32}$/.test(oru.createSessionId()), "session id");
    const a = oru.createMessageId(), b = oru.createMessageId();
    assert(/^msg_[0-9a-f]{32}$/.test(a) && a !== b, "message ids");
    const s = oru.createSession("Plans");
    same([s.title, s.messages], ["Plans", []], "session");
    eq(oru.createSession().title, null, "untitled session");
    same(oru.createMessage("user", "Hi ✓").parts, [{ type: "text", text: "Hi ✓" }], "message");
    throwsWith(() => oru.createMessage("robot", "x"), "createMessage: unknown role robot", "role");
  }],

  ["missing operations: the fixed texts on a module that lacks them, and hints degrade to none", ({ createOru }) => {
    // An older module: it has none of the operations added since.
    const oru = createOru({ call: (op) => { throw new Error(`${op} reached the module`); }, has: () => false });
    throwsWith(() => oru.connectionDescriptors(), "oru-wasm is missing connectionDescriptors; rebuild ferngrove-oru-wasm (D291 P3)", "connections");
    throwsWith(() => oru.connectionAvailability("a", "b"), "oru-wasm is missing connectionAvailability; rebuild ferngrove-oru-wasm (D291 P3)", "connections");
    throwsWith(() => oru.installOruCatalog({ models: [] }), "oru-wasm is missing installOruCatalog; rebuild ferngrove-oru-wasm (D290)", "catalogue");
    throwsWith(() => oru.oruImageModelCatalogJson(), "oru-wasm is missing oruImageModelCatalogJson; rebuild ferngrove-oru-wasm (D290)", "catalogue");
    throwsWith(() => oru.conversationGrantStates("{}", "x", "[]"), "oru-wasm is missing conversationGrantStates; rebuild ferngrove-oru-wasm (D290)", "grants");
    throwsWith(() => oru.oruEnvironmentResult("{}", "{}", "x"), "System information unavailable: this build of Oru lacks oruEnvironmentResult", "system");
    throwsWith(() => oru.oruIntrospectResult("{}"), "System information unavailable: this build of Oru lacks oruIntrospectResult", "system");
    eq(oru.shownHintKeys("human"), "[]", "hints");
  }],

  ["catalogue through the glue: costs as numbers or nothing, a catalogue installed and reset, step limits", ({ oru }) => {
    try {
      const cost = oru.oruEstimateCostUsd("anthropic/claude-sonnet-4", 1_000_000, 100_000);
      eq(typeof cost, "number", "a cost is a number");
      assert(Math.abs(cost - 4.5) < 1e-9, `claude-sonnet-4 at $3 / $15: ${cost}`);
      eq(oru.oruEstimateCostUsd("llama3.2:3b", 10, 10), undefined, "a model nobody prices");
      throwsWith(() => oru.oruEstimateCostUsd("gpt-4o", -1, 0), "oruEstimateCostUsd: token counts must be whole numbers of at least 0", "negative");
      eq(oru.oruLookupModel("gpt-4o-2024-08-06").id, "gpt-4o", "a dated name");
      eq(oru.oruLookupModel("nobody"), null, "unknown");
      assert(oru.oruSelectableModels().every((m) => m.kind === "chat"), "only chat models are picked");
      assert(oru.oruImageModelCatalogJson().length >= 1, "image models");
      same(oru.installOruCatalog({ models: [{ id: "only", provider: "service", usdPerMTok: { input: 1, output: 1 }, maxTurns: 12 }] }), { installed: 1 }, "installed");
      eq(oru.oruEstimateCostUsd("gpt-4o", 10, 10), undefined, "the installed catalogue replaces the built-in one");
      eq(oru.oruDefaultMaxTurns("only"), 12, "the model's own limit");
      eq(oru.oruDefaultMaxTurns(), 8, "the default");
      throwsWith(() => oru.installOruCatalog({ models: [{ id: "x" }] }), "model catalogue: x: a provider is needed", "refused");
      eq(oru.oruLookupModel("only").id, "only", "a refused catalogue leaves the one in force");
      oru.resetOruCatalog();
      eq(oru.oruLookupModel("only"), null, "reset");
      same([0, 7.6, 99, NaN].map(oru.oruClampMaxTurns), [1, 8, 50, 8], "clamped");
    } finally {
      oru.resetOruCatalog();
    }
  }],

  ["prompt and exports through the glue: texts in UTF-8 both ways", ({ oru }) => {
    const prompt = oru.buildSystemPrompt({ today: "2026-03-04", fern: { name: "Fougère 🌿", role: "Café notes" }, tools: ["create_task"] });
    assert(prompt.startsWith(oru.oruPersonaDefault()), "Oru's persona first");
    assert(prompt.includes("In this conversation you are Fougère 🌿") && prompt.includes("Today is Wednesday, 4 March 2026."), prompt);
    const profile = oru.systemPromptProfile({ persona: "🌿", today: "2026-03-04" });
    same(profile.sections, [{ name: "persona", chars: 2 }, { name: "now", chars: "Today is Wednesday, 4 March 2026.".length }], "sections in UTF-16 units");
    eq(profile.chars, 2 + 2 + "Today is Wednesday, 4 March 2026.".length, "the whole");
    throwsWith(() => oru.buildSystemPrompt({ today: "tomorrow" }), "prompt context: today must be a date YYYY-MM-DD", "bad date");

    const conversation = {
      id: "c", title: "Ferns ✓", provider: "anthropic", model: "claude-sonnet-4", messages: [
        { id: "m1", kind: "message", role: "user", at: "2026-03-04T05:00:00.000Z", parts: [{ type: "text", text: "naïve 🌿 café" }] },
        { id: "m2", kind: "message", role: "assistant", at: "2026-03-04T05:00:01.000Z", usage: { inputTokens: 2000, outputTokens: 1000 },
          parts: [{ type: "text", text: "Oui ✓" }] },
      ],
    };
    const usage = oru.conversationUsageSummary(conversation);
    eq(usage.requests, 1, "one answer");
    assert(Math.abs(usage.costUsd - 0.021) < 1e-12, `the conversation's model prices it: ${usage.costUsd}`);
    const lines = oru.conversationToJsonl(conversation).trimEnd().split("\n").map((l) => JSON.parse(l));
    same(lines.map((l) => l.type), ["session", "message", "message"], "lines");
    eq(lines[1].parts[0].text, "naïve 🌿 café", "text kept");
    same(oru.conversationToSession(conversation).messages.map((m) => m.timestamp), ["2026-03-04T05:00:00.000Z", "2026-03-04T05:00:01.000Z"], "session");
    const md = oru.conversationToMarkdownParts(conversation);
    same([md.title, md.parts.map((p) => p.markdown)], ["Ferns ✓", ["**You**\n\nnaïve 🌿 café", "**Oru**\n\nOui ✓"]], "markdown");
  }],
];

// Node only: every tool's schema against ajv, on valid and broken
// arguments made from the schema itself, with equal verdicts.
function ajvCase(Ajv) {
  return ["tool schemas: the engine and ajv agree on every tool's valid and broken arguments", ({ oru }) => {
    const ajv = new Ajv({ allErrors: false, strict: true });
    const sample = (s) => {
      const t = Array.isArray(s.type) ? s.type[0] : s.type;
      if (s.enum) return s.enum[0];
      if (t === "string") return "é".repeat(Math.max(s.minLength ?? 1, 1));
      if (t === "integer" || t === "number") return s.minimum ?? 1;
      if (t === "boolean") return true;
      if (t === "array") return [];
      if (t === "null") return null;
      return Object.fromEntries((s.required ?? []).map((k) => [k, sample(s.properties[k])]));
    };
    const broken = (s) => {
      const out = [];
      const base = sample(s);
      const full = Object.fromEntries(Object.entries(s.properties ?? {}).map(([k, p]) => [k, sample(p)]));
      out.push(base, full, {}, [], "x", { ...base, extra: 1 });
      for (const k of s.required ?? []) { const o = { ...full }; delete o[k]; out.push(o); }
      for (const [k, p] of Object.entries(s.properties ?? {})) {
        for (const v of [null, 7, 1.5, -1, 0, 5, 201, true, "", "x", "🌿".repeat(p.maxLength ?? 3), "a".repeat((p.maxLength ?? 3) + 1),
          "🌿".repeat((p.maxLength ?? 3) + 1), "b".repeat(p.minLength ?? 0), [1], { a: 1 }, 4.0])
          out.push({ ...full, [k]: v });
      }
      return out;
    };
    let compared = 0;
    for (const tool of oru.oruTools()) {
      const check = ajv.compile(tool.parameters);
      for (const args of broken(tool.parameters)) {
        const action = oru.toolCallToAction({ id: "x", name: tool.name, arguments: args });
        const engineOk = !action.error;
        eq(engineOk, check(args), `${tool.name} ${JSON.stringify(args).slice(0, 80)}`);
        compared++;
      }
    }
    assert(compared > 200, "enough instances compared");
  }];
}

// The env the cases take, beside the runner's: oru (the engine's script
// side over the loaded engine), createOru for a module of another make and,
// under Node, Ajv.
export async function prepare({ engine, importDist, require }) {
  const { createOru } = await importDist("oru/module.js");
  return { oru: createOru(engine), createOru, Ajv: require ? require("ajv").default : undefined };
}

export const cases = ({ Ajv }) => [...commonCases, ...(Ajv ? [ajvCase(Ajv)] : [])];
