// Oru in the real window (the automation copy through WebKitWebDriver,
// Xvfb), on the local test generation, with Ollama's requests sent through
// the shell's HTTP plug-in to the service double's scripted model (the
// automation copy's FG_TEST_OLLAMA_ORIGIN): a streamed answer, a tool call
// that makes a task which Tasks then shows, the step limit's notice with
// "Keep going", the conversation kept over a reload, quick capture from the
// keyboard, a File given with a message, a Fern with its schedule, and a web
// search with the user's own key saved in Settings (the provider's requests
// sent to the double's scripted search, FG_TEST_SEARCH_ORIGIN).
// Usage: node oru-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";
import { openOruWithOllama } from "./support/oru-window.mjs";

const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const [driverBin, app] = process.argv.slice(2);
const model = await startDouble(["--control"]);
const place = await appHome("fg-oru-wd-", { FG_TEST_OLLAMA_ORIGIN: `${model.url}/ollama`, FG_TEST_SEARCH_ORIGIN: model.url });
const result = checker();
const ENTER = "\uE007";
const script = (...turns) => model.control("POST", "model/turns", { turns });
const has = (css, text) => `return [...document.querySelectorAll(${JSON.stringify(css)})].some((e) => e.textContent === ${JSON.stringify(text)}) ? true : null;`;

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await openOruWithOllama(s);
  await script({ deltas: ["Good ", "morning — ", "naïve 🌿 café"], delayMs: 300 }, { match: "Give this conversation a short title", deltas: ["Morning greetings"] });
  await s.type("textarea[name=message]", "Hello Oru" + ENTER);
  await s.until(`return document.querySelector("[data-streaming=true] .oru-text") ? true : null;`, "the answer streaming");
  await s.until(has(".oru-message[data-role=assistant]:not([data-streaming]) .oru-text", "Good morning — naïve 🌿 café"), "the answer");
  result.check("the answer streams in through the plug-in and stays", true);
  await s.until(has(".oru-list li a", "Morning greetings"), "the background title");
  result.check("an untitled conversation is named in the background", true);

  await script({ toolCalls: [{ name: "create_task", arguments: { title: "Repot the fern" } }] }, { deltas: ["Added it to your tasks."] });
  await s.type("textarea[name=message]", "Remind me to repot the fern" + ENTER);
  await s.until(has(".oru-message .oru-text", "Added it to your tasks."), "the answer after the tool");
  result.check("the tool's answer is shown",
    /Created the task "Repot the fern"/.test(await s.exec(`return document.querySelector(".oru-message[data-tool=result]").textContent;`)));

  // Switch model: the next answer comes from the model picked.
  await s.click("[data-switch-model]");
  await s.until(`return document.querySelector("select[name=oru-switch-model] option[value=fern-large]") ? true : null;`, "the models to switch to");
  await s.exec(`const m = document.querySelector("select[name=oru-switch-model]"); m.value = "fern-large"; m.dispatchEvent(new Event("change", { bubbles: true })); return true;`);
  await s.click(".oru-switch-form button[type=submit]");
  await s.until(`return document.querySelector("[data-model]")?.textContent === "fern-large" ? true : null;`, "the model switched");
  await script({ deltas: ["From the large one."] });
  await s.type("textarea[name=message]", "Which model are you?" + ENTER);
  await s.until(has(".oru-message .oru-text", "From the large one."), "the switched model's answer");
  result.check("after Switch model the answer comes from the model picked",
    (await model.control("GET", "model/requests")).requests.at(-1).body.model === "fern-large");

  await script(...Array.from({ length: 8 }, () => ({ toolCalls: [{ name: "list_tasks", arguments: {} }] })));
  await s.type("textarea[name=message]", "Tidy my tasks" + ENTER);
  // Eight steps through the plug-in, each written to the log twice: on a
  // loaded machine that has taken more than a minute.
  await s.until(`return document.querySelector("[data-stop-notice]") ? true : null;`, "the step limit", 150_000);
  result.check("the step limit's notice",
    (await s.exec(`return document.querySelector("[data-stop-notice] span").textContent;`)) === "Oru stopped after 8 steps, the limit for one request.");
  await script({ deltas: ["All tidy now."] });
  await s.click("[data-keep-going]");
  await s.until(has(".oru-message .oru-text", "All tidy now."), "the answer after Keep going");
  result.check("Keep going sends on and the notice goes", (await s.exec(`return document.querySelector("[data-stop-notice]") === null;`)) === true);

  const path = await s.exec(`return location.pathname;`);
  const texts = `return JSON.stringify([...document.querySelectorAll(".oru-message .oru-text")].map((e) => e.textContent));`;
  const shown = await s.exec(texts);
  await s.go(`fgapp://localhost${path}`);
  await s.until(has(".oru-message .oru-text", "All tidy now."), "the conversation after a reload", 60_000);
  result.check("the conversation is kept over a reload", (await s.exec(texts)) === shown);
  result.check("the model and the title are kept over a reload",
    (await s.exec(`return document.querySelector("[data-model]").textContent + "|" + document.querySelector(".oru-list li[aria-current=page] a").textContent;`)) === "fern-large|Morning greetings");
  await s.go("fgapp://localhost/tasks");
  await s.until(`return document.body.innerText.includes("Repot the fern") ? true : null;`, "the task in Tasks", 60_000);
  result.check("the task Oru made shows in Tasks", true);

  // A Fern made in three steps, given a schedule from its menu, kept.
  await s.go("fgapp://localhost/ferns");
  await s.click("[data-new-fern]");
  await s.type("input[name=fern-name]", "Ivy");
  await s.click(".ferns-dialog button[type=submit]");
  await s.click(".ferns-dialog [data-color=teal]");
  await s.click(".ferns-dialog button[type=submit]");
  await s.type("textarea[name=fern-role]", "Plans my week");
  await s.click(".ferns-dialog button[type=submit]");
  await s.until(has(".ferns-list .fern-name", "Ivy"), "the Fern made", 30_000);
  await s.click('button[aria-label="Ivy menu"]');
  await s.exec(`[...document.querySelectorAll("[role=menuitem]")].find((b) => b.textContent === "Schedule…").click(); return true;`);
  await s.click(".fern-schedule-form input[value=weekday]");
  await s.exec(`const t = document.querySelector(".fern-schedule-form input[name=fern-time]"); t.value = "07:30"; t.dispatchEvent(new Event("input", { bubbles: true })); return true;`);
  await s.click(".fern-schedule-form button[type=submit]");
  await s.until(has("[data-schedule]", "Weekdays at 7:30 AM"), "the schedule shown");
  await s.go("fgapp://localhost/ferns");
  await s.until(has("[data-schedule]", "Weekdays at 7:30 AM"), "the schedule after a reload", 60_000);
  result.check("a Fern's schedule is set from its menu and kept over a reload", true);

  // Quick capture from the keyboard (", c" as real key presses), a task
  // that Tasks shows after a reload.
  const keys = (text) => s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "key", id: "keyboard",
    actions: [...text].flatMap((k) => [{ type: "keyDown", value: k }, { type: "keyUp", value: k }]) }] });
  await s.exec(`document.activeElement?.blur?.(); return true;`);
  await keys(",c");
  await s.until(`return document.querySelector("[data-capture] input[name=capture]") ? true : null;`, "the capture palette");
  await s.type("[data-capture] input[name=capture]", "Water the ferns tomorrow" + ENTER);
  await s.until(`return document.querySelector("[data-app-notice]")?.textContent.startsWith("Task added: “Water the ferns”, due ") ? true : null;`, "the task captured");
  await s.go("fgapp://localhost/tasks");
  await s.until(`return document.body.innerText.includes("Water the ferns") ? true : null;`, "the captured task in Tasks after a reload", 60_000);
  result.check("quick capture makes a task that Tasks shows after a reload", true);

  // A File given with a message: the model reads its text through the plug-in's request.
  const noteId = await s.createFile({ title: "Seed list", content: "Basil, thyme" });
  await s.go("fgapp://localhost/oru");
  await s.until(`return document.querySelector("[data-new-conversation]:not([disabled])") ? true : null;`, "the Oru screen", 60_000);
  await s.click("[data-new-conversation]");
  await s.click("[data-attach]");
  await s.type("input[name=oru-attach-search]", "seed");
  // Found by the whole word typed: a row of an earlier search moves or goes
  // when the last one comes back, and a click sent to where it was lands
  // outside the popup, which closes it.
  await s.until(`return document.querySelector('#oru-attach-found[aria-busy=false] [data-attach-file="${noteId}"]') ? true : null;`, "the File found");
  await s.click(`[data-attach-file="${noteId}"]`);
  await s.until(`return document.querySelector('[data-staged="${noteId}"]') ? true : null;`, "the File staged");
  await script({ deltas: ["Basil first."] });
  await s.type("textarea[name=message]", "What do I sow?" + ENTER);
  await s.until(has(".oru-message .oru-text", "Basil first."), "the answer about the File");
  // The conversation's background title may be asked after the message.
  const sentWith = (await model.control("GET", "model/requests")).requests.map((r) => r.body.messages.at(-1).content)
    .find((c) => typeof c === "string" && c.endsWith("What do I sow?"));
  result.check("a File given with a message reaches the model with its text", sentWith === "[attached Seed list]\nBasil, thyme\nWhat do I sow?", JSON.stringify(sentWith));

  // A web search with the user's own key: saved in Settings, sent by the
  // shell's HTTP plug-in with the key, the results read by the model.
  await s.go("fgapp://localhost/settings");
  await s.until(`return document.querySelector("[data-oru-search-settings] [data-search-current]")?.textContent.startsWith("No search provider") ? true : null;`, "the search settings", 60_000);
  await s.type("input[name=oru-search-key]", "bk-window-1");
  await s.click("[data-save-search]");
  await s.until(`return document.querySelector("[data-search-current]")?.textContent === "Oru searches with Brave Search, with your key." ? true : null;`, "the search key saved");
  await model.control("POST", "search/answers", { answers: [{ key: "bk-window-1", results: [{ title: "Fern <b>care</b>", url: "https://ferns.example/care", snippet: "Water weekly." }] }] });
  await s.go("fgapp://localhost/oru");
  await s.until(`return document.querySelector("[data-new-conversation]:not([disabled])") ? true : null;`, "the Oru screen", 60_000);
  await s.click("[data-new-conversation]");
  await script({ toolCalls: [{ name: "web_search", arguments: { query: "fern care" } }] }, { deltas: ["Water them weekly."] });
  await s.type("textarea[name=message]", "How often should I water ferns?" + ENTER);
  await s.until(has(".oru-message .oru-text", "Water them weekly."), "the answer after the search", 60_000);
  const searched = (await model.control("GET", "search/requests")).requests;
  const found = await s.exec(`return [...document.querySelectorAll(".oru-message[data-tool=result]")].map((e) => e.textContent).find((t) => t.includes("Web results")) ?? "";`);
  result.check("Oru searches the web with the user's key and reads the results",
    searched.length === 1 && searched[0].key === "bk-window-1" && searched[0].query === "fern care" &&
    found.includes("1. Fern care\nhttps://ferns.example/care\nWater weekly.") && !found.includes("bk-window-1"), JSON.stringify([searched, found]));
} catch (e) {
  const asked = await model.control("GET", "model/requests").then((r) => r.requests.map((q) => q.body.messages.at(-1)?.content?.slice(0, 60)), () => []);
  result.check("run", false, `${e?.stack ?? e}\nthe model was asked ${asked.length} times; last: ${JSON.stringify(asked.slice(-3))}`);
} finally {
  await s?.close().catch(() => undefined);
  await model.stop();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
