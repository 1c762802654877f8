// The window (a session of wd.mjs) on the local test generation with
// Ollama chosen in Settings, its models read through the shell's HTTP
// plug-in from the double's scripted model (the automation copy's
// FG_TEST_OLLAMA_ORIGIN), left on the Oru screen.
export async function openOruWithOllama(s, ms = 60_000) {
  await s.openLocalGeneration("/settings");
  await s.until(`return document.querySelectorAll("[data-oru-settings] select[name=oru-model] option").length === 3 ? true : null;`, "Ollama's models", ms);
  await s.exec(`const m = document.querySelector("[data-oru-settings] select[name=oru-model]"); m.value = "fern-small"; m.dispatchEvent(new Event("change", { bubbles: true })); return true;`);
  await s.click("[data-save-provider]");
  await s.until(`return document.querySelector("[data-provider-saved]")?.textContent === "Saved." ? true : null;`, "the provider saved");
  await s.go("fgapp://localhost/oru");
  await s.until(`return document.querySelector("[data-new-conversation]:not([disabled])") ? true : null;`, "the Oru screen", ms);
}
