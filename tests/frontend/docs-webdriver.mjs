// Docs in the real window (the automation copy through WebKitWebDriver,
// Xvfb), on the local test generation: text typed into a Doc and an image
// chosen for it (a PNG named as a JPEG, made by ImageMagick) go in through
// the image engine, which WebKit loads from the app's own files; a reload
// keeps both, the image typed by its bytes. A decompression bomb is refused
// with the engine's reason. Text typed right after a manual page break
// (Ctrl+Enter) lands on the new page and is kept over a reload, and so does
// text typed after the editor gets the focus back without a click, where
// the caret was left.
// Usage: node docs-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { execFileSync } from "node:child_process";
import { startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";
import { pngOf } from "../../engines/image/tests/fixtures.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-docs-wd-");
const result = checker();
const chart = execFileSync("/usr/bin/convert", ["-size", "64x48", "gradient:teal-gold", "png:-"]).toString("base64");

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await s.openLocalGeneration();
  const id = await s.createFile({ title: "Field report", content: "", format: "docs" });
  const open = async () => {
    await s.go(`fgapp://localhost/docs/${encodeURIComponent(id)}`);
    await s.until(`return document.querySelector('.docs-screen[data-doc-id="${id}"][data-status="ready"] .fg-docs-editor .tiptap') ? true : null;`, "the Doc", 90_000);
  };
  const saved = () => s.until(`return document.querySelector('.docs-screen[data-save-state="saved"]') ? true : null;`, "the save", 120_000);
  // The file picker's answer, as the page receives it.
  const choose = (name, type, base64) => s.exec(`const input = document.querySelector("input[data-docs-image]");
    const bytes = Uint8Array.from(atob(arguments[2]), (c) => c.charCodeAt(0));
    const files = new DataTransfer();
    files.items.add(new File([bytes], arguments[0], { type: arguments[1] }));
    input.files = files.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
    return true;`, [name, type, base64]);

  await open();
  await s.type(".fg-docs-editor .tiptap", "Herons at dawn");
  await choose("chart.jpg", "image/jpeg", chart);
  await s.until(`return document.querySelector('.fg-docs-editor .tiptap img[alt="chart"]') ? true : null;`, "the image in the Doc", 60_000);
  await saved();
  await open();
  await s.until(`return document.querySelector('.fg-docs-editor .tiptap img[alt="chart"]') ? true : null;`, "the image after a reload");
  const kept = await s.run(`const img = document.querySelector('.fg-docs-editor .tiptap img[alt="chart"]');
    await img.decode();
    return { text: document.querySelector(".fg-docs-editor .tiptap p").textContent, src: img.getAttribute("src"), size: img.naturalWidth + "x" + img.naturalHeight };`);
  result.check("the text and the image are kept over a reload", kept.text === "Herons at dawn" && kept.size === "64x48", JSON.stringify({ ...kept, src: kept.src.slice(0, 30) }));
  result.check("the image is typed by its bytes", kept.src === `data:image/png;base64,${chart}`, kept.src.slice(0, 40));

  await choose("huge.png", "image/png", Buffer.from(pngOf(60000, 60000)).toString("base64"));
  const refusal = await s.until(`return document.querySelector("[data-docs-image-error]")?.textContent ?? null;`, "the refusal");
  result.check("a decompression bomb is refused with the engine's reason",
    refusal === "Image could not be inserted: The image is too large: 60000 × 60000 pixels (at most 40000000 pixels)", refusal);
  result.check("and nothing is added", (await s.exec(`return document.querySelectorAll(".fg-docs-editor .tiptap img").length;`)) === 1);

  // A page break, then typing on: keys go to whatever has the focus, as a
  // person's do (an element's own send-keys would first put the caret at
  // its end, where the text would land whatever the page did with it).
  const keys = (text) => s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "key", id: "keys",
    actions: [...text].flatMap((c) => [{ type: "keyDown", value: c }, { type: "keyUp", value: c }]) }] });
  const minutes = await s.createFile({ title: "Minutes", content: "", format: "docs" });
  await s.go(`fgapp://localhost/docs/${encodeURIComponent(minutes)}`);
  await s.until(`return document.querySelector('.docs-screen[data-doc-id="${minutes}"][data-status="ready"] .fg-docs-editor .tiptap') ? true : null;`, "the second Doc", 90_000);
  await s.type(".fg-docs-editor .tiptap", "Agenda");
  await s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "key", id: "keys", actions: [
    { type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "\uE007" }, { type: "keyUp", value: "\uE007" }, { type: "keyUp", value: "\uE009" },
  ] }] });
  await s.until(`return document.querySelector('.docs-screen[data-pages="2"]') ? true : null;`, "the second page");
  await keys("Decisions");
  // Away to the title and back into the text without a click, as Tab and
  // Shift+Tab do: the typing goes on where it was left. WebKit gave such a
  // focus no caret while the first page's top was an element of its own at
  // the editor's start, and these keys were lost.
  await s.exec(`document.querySelector(".docs-screen input").focus(); document.querySelector(".fg-docs-editor .tiptap").focus(); return true;`);
  await keys(" agreed");
  await saved();
  await s.go(`fgapp://localhost/docs/${encodeURIComponent(minutes)}`);
  await s.until(`return document.querySelector('.docs-screen[data-doc-id="${minutes}"][data-status="ready"][data-pages="2"] .fg-docs-editor .tiptap') ? true : null;`, "the second Doc after a reload", 90_000);
  const blocks = await s.exec(`return [...document.querySelectorAll(".fg-docs-editor .tiptap > p, .fg-docs-editor .tiptap > .fg-manual-page-break")]
    .map((e) => e.matches(".fg-manual-page-break") ? "|break|" : e.textContent);`);
  result.check("text typed after a page break, and after the editor gets the focus back, is on the new page, kept over a reload",
    JSON.stringify(blocks) === JSON.stringify(["Agenda", "|break|", "Decisions agreed"]), JSON.stringify(blocks));

  // Focus that comes back without a click (Tab, a focus() of the editor):
  // WebKit gave an editor that starts with the first page's top no caret,
  // and what was typed next went nowhere.
  await s.exec(`document.querySelector(".docs-screen input").focus(); document.querySelector(".fg-docs-editor .tiptap").focus(); return true;`);
  await keys("Draft ");
  await s.until(`return document.querySelector(".fg-docs-editor .tiptap > p")?.textContent === "Draft Agenda" ? true : null;`, "the text typed after a focus")
    .then(() => result.check("text typed after the editor is focused without a click goes in", true))
    .catch((e) => result.check("text typed after the editor is focused without a click goes in", false, String(e)));
} catch (e) {
  result.check("run", false, String(e.stack ?? e));
} finally {
  await s?.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
