// Oru's answer of 3,000 streamed deltas in the real window: from the
// service double's scripted model in Ollama's NDJSON, through the shell's
// HTTP fetch plug-in, the provider adapter and the conversation service,
// to the frame that first paints the whole answer in the pane. The anchor,
// in the same window and the same run, rounds alternating: the webview's
// own fetch() of the same request to the same peer, its body read and each
// line's text appended to a <pre> as it arrives, to the frame after the
// last. Each side is timed from the moment it is asked (Send pressed; the
// fetch called). Also printed: from the first delta shown to the last
// paint, which leaves out what comes before the stream (the user's message
// written, the prompt built, the request's start). Prints medians and
// their ratios; asserts nothing.
// Usage (under xvfb-run): node stream.mjs <WebKitWebDriver> <ferngrove-automation>
import { readFileSync } from "node:fs";
import { startSession } from "../../tests/frontend/wd.mjs";
import { appHome } from "../../tests/frontend/support/driver.mjs";
import { openOruWithOllama } from "../../tests/frontend/support/oru-window.mjs";

const [driverBin, app] = process.argv.slice(2);
const DELTAS = 3000;
const ROUNDS = 7;
const { startDouble } = await import(new URL("../../tests/service-double/spawn.mjs", import.meta.url));
// The window's own origin may read the double's answers (the anchor's fetch).
const model = await startDouble(["--control", "--origin", "fgapp://localhost"]);
const place = await appHome("fg-oru-stream-bench-", { FG_TEST_OLLAMA_ORIGIN: `${model.url}/ollama` });
const deltas = Array.from({ length: DELTAS }, (_, i) => `w${i} `);
const whole = deltas.join("");
const script = (...turns) => model.control("POST", "model/turns", { turns });
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };

let s;
try {
  console.log(`load ${load()} at start`);
  s = await startSession(driverBin, app, place.env);
  await openOruWithOllama(s, 90_000);

  // One round of the product: a new conversation (so none grows long
  // enough to be condensed), Send, and every frame checked until the pane
  // shows the whole answer.
  const product = async () => {
    const asked = (await model.control("GET", "model/requests")).requests.length;
    await script({ deltas }, { match: "Give this conversation a short title", deltas: ["Bench"] });
    const r = await s.run(`const [expected] = args;
      document.querySelector("[data-new-conversation]").click();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const box = document.querySelector("textarea[name=message]");
      box.value = "Stream"; box.dispatchEvent(new Event("input", { bubbles: true }));
      await new Promise((r) => requestAnimationFrame(r));
      const shown = () => { const t = [...document.querySelectorAll(".oru-message[data-role=assistant] .oru-text")].at(-1); return t ? t.textContent : ""; };
      const t0 = performance.now();
      document.querySelector("[data-send]").click();
      let first = null;
      for (;;) {
        const now = await new Promise((r) => requestAnimationFrame(r));
        const text = shown();
        if (first === null && text) first = now;
        if (text.length >= expected) {
          if (text !== args[1]) throw new Error("the pane shows another answer");
          const end = await new Promise((r) => requestAnimationFrame(r));
          return { total: end - t0, streamed: end - first };
        }
        if (now - t0 > 110000) throw new Error("the answer did not finish: " + text.length + " of " + expected);
      }`, [whole.length, whole]);
    // The answer and its background title, before the next round starts.
    await s.until(`return document.querySelector(".oru-view[data-running=false]") ? true : null;`, "the answer written");
    for (let i = 0; i < 100 && (await model.control("GET", "model/requests")).requests.length < asked + 2; i++) await new Promise((r) => setTimeout(r, 50));
    await model.control("POST", "model/reset");
    return r;
  };

  // One round of the anchor: the same request body to the same peer.
  const anchor = async () => {
    await script({ deltas });
    const r = await s.run(`const [url, expected] = args;
      document.querySelector("pre[data-bench]")?.remove();
      const pre = document.createElement("pre");
      pre.dataset.bench = "";
      pre.style.cssText = "position:fixed;inset:0 0 auto auto;width:40vw;height:40vh;overflow:auto;white-space:pre-wrap;z-index:99;background:#fff";
      document.body.append(pre);
      await new Promise((r) => requestAnimationFrame(r));
      const t0 = performance.now();
      const res = await fetch(url, { method: "POST", headers: { "content-type": "application/json" },
        body: JSON.stringify({ model: "fern-small", stream: true, messages: [{ role: "user", content: "Stream" }] }) });
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      let rest = "", first = null;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        rest += decoder.decode(value, { stream: true });
        const lines = rest.split("\\n");
        rest = lines.pop();
        let add = "";
        for (const l of lines) if (l) add += JSON.parse(l).message?.content ?? "";
        if (add) { pre.textContent += add; if (first === null) first = performance.now(); }
      }
      if (pre.textContent !== expected) throw new Error("the anchor read another text");
      const end = await new Promise((r) => requestAnimationFrame(r));
      pre.remove();
      return { total: end - t0, streamed: end - first };`, [`${model.url}/ollama/api/chat`, whole]);
    await model.control("POST", "model/reset");
    return r;
  };

  // A first round of each, not counted (first calls, caches).
  const warm = [await product(), await anchor()];
  console.log(`first rounds: pane ${warm[0].total.toFixed(0)} ms, anchor ${warm[1].total.toFixed(0)} ms`);
  const ours = [], theirs = [];
  for (let round = 0; round < ROUNDS; round++) {
    if (round % 2) { theirs.push(await anchor()); ours.push(await product()); }
    else { ours.push(await product()); theirs.push(await anchor()); }
    console.log(`round ${round + 1}: pane ${ours.at(-1).total.toFixed(0)} ms, anchor ${theirs.at(-1).total.toFixed(0)} ms (load ${load()})`);
  }
  const line = (what, key) => {
    const a = median(ours.map((x) => x[key])), b = median(theirs.map((x) => x[key]));
    console.log(`${what.padEnd(44)} pane ${a.toFixed(1).padStart(8)} ms   webview fetch into <pre> ${b.toFixed(1).padStart(8)} ms   ${(a / b).toFixed(2)}x`);
  };
  console.log(`${DELTAS} deltas, ${whole.length} characters, median of ${ROUNDS} rounds`);
  line("asked to last paint", "total");
  line("first delta shown to last paint", "streamed");
  console.log(`per round (pane/anchor, asked to last paint): ${ours.map((x, i) => (x.total / theirs[i].total).toFixed(2)).join(" ")}`);
  console.log(`load ${load()} at end`);
} finally {
  await s?.close().catch(() => undefined);
  await model.stop();
  await place.close();
}
