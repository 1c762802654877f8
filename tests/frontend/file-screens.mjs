// What the Chromium suites of the File screens (Canvas, Slides, Docs,
// Sheets, Pages, Reader) do alike: a page on the local test generation that
// notes its errors and the policy's refusals, a File made from the Desk's
// "New file" menu, and a File's stored content read back.
import { useLocalGeneration } from "./chromium.mjs";

const RT = "window.__fgEngines.localGeneration";

// Page errors and content security policy refusals, into `problems`.
export function watchProblems(page, problems) {
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) problems.push(`policy: ${m.text()}`); });
}

// The local test generation opened in the page, which then is a workspace.
export async function openLocalGeneration(page, origin) {
  await useLocalGeneration(page, origin);
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");
}

// "New file" on the Desk and the kind (its `data-new`): answers the new
// File's id once its screen's address (`route`, "/sheets/" say) shows.
export async function newFileFromDesk(page, origin, kind, route) {
  await page.goto(`${origin}/desk?tab=files`);
  await page.click('button[aria-haspopup=menu]:has-text("New file")');
  await page.click(`[role=menuitem][data-new="${kind}"]`);
  await page.waitForFunction((r) => location.pathname.startsWith(r), route);
  return decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
}

// The File's content as stored.
export const storedContent = (page, id) => page.evaluate(`${RT}.services.files.open(${JSON.stringify(id)}).then((f) => f.file.content)`);
