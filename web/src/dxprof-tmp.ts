import * as docx from "docx";
import { buildDocx } from "./features/docs/docx";
import { DEFAULT_PAGE_SETUP } from "./features/docs/pageSetup";
const SENTENCE = "The quarterly plan keeps every team's work in one place, with dates, owners and the next step written down. ";
const content: any[] = [];
for (let i = 0; i < 735; i++) content.push(i % 10 === 0 ? { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: `Section ${i / 10 + 1}` }] } : { type: "paragraph", content: [{ type: "text", text: SENTENCE.repeat(4) }] });
const doc = { type: "doc", content };
const setup = { ...DEFAULT_PAGE_SETUP };
const med = (xs: number[]) => xs.sort((a, b) => a - b)[xs.length >> 1];
const b: number[] = [], e: number[] = [], p: number[] = [];
for (let i = 0; i < 40; i++) {
  let t = performance.now();
  const d0 = await buildDocx(docx, { type: "doc", content: [] }, setup, async () => null);
  e.push(performance.now() - t);
  t = performance.now();
  const d = await buildDocx(docx, doc as any, setup, async () => null);
  b.push(performance.now() - t);
  t = performance.now();
  await docx.Packer.toArrayBuffer(d);
  p.push(performance.now() - t);
}
console.log("empty build", med(e).toFixed(2), "build", med(b).toFixed(2), "pack", med(p).toFixed(2));
