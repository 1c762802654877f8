// The Connect benchmarks, run in the page: formatting 2,000 chat messages
// into bubbles against marked.parseInline on the same texts.
import { marked } from "marked";
import { formatMessage } from "../../web/src/features/connect/format";

const SAMPLES = [
  "See you at 3?",
  "**Heads up**: the build is _green_ again, see https://example.com/ci/runs/12345.",
  "`npm ci` then ~~yarn~~ nothing else, promise",
  "```ts\nconst answer = await ask(\"*everyone*\");\n```\nthat's all",
  "snake_case_names and 2*3*4 are not italic, but *this* is",
  "A longer message that goes on for a while about plans for the weekend, the hike, the weather, the train times and what to bring. ".repeat(3),
];

function messages(n: number): string[] {
  return Array.from({ length: n }, (_, i) => `${SAMPLES[i % SAMPLES.length]} #${i}`);
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

function time(fn: () => void, rounds = 15): number {
  for (let i = 0; i < 3; i++) fn();
  const times: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const t = performance.now();
    fn();
    times.push(performance.now() - t);
  }
  return median(times);
}

(window as unknown as { runConnectBench: () => unknown }).runConnectBench = () => {
  const texts = messages(2000);
  let sink = 0;
  const ours = time(() => { for (const t of texts) sink += formatMessage(t).length; });
  const anchor = time(() => { for (const t of texts) sink += (marked.parseInline(t) as string).length; });
  return { ours, anchor, sink };
};
