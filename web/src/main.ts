// Until the real front-end runtime lands, this page only shows which runtime
// it finds itself in and, inside the desktop shell, that one native command
// answers.
export {};

interface FerngroveCore {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}
interface FerngroveGlobal {
  core: FerngroveCore;
}
declare global {
  interface Window {
    __FERNGROVE__?: FerngroveGlobal;
  }
}

function line(id: string, text: string): HTMLElement {
  const p = document.createElement("p");
  p.id = id;
  p.textContent = text;
  return p;
}

function describe(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

async function main(): Promise<void> {
  const root = document.getElementById("root");
  if (!root) return;
  const api = window.__FERNGROVE__;
  if (!api) {
    root.append(line("runtime", "browser"));
    return;
  }
  root.append(line("runtime", "desktop shell"));
  const answer = line("biometric", "biometric_available: …");
  root.append(answer);
  try {
    const available = await api.core.invoke("biometric_available", {});
    answer.textContent = `biometric_available: ${describe(available)}`;
  } catch (e) {
    answer.textContent = `biometric_available failed: ${describe(e)}`;
  }
  answer.dataset.done = "true";
}

void main();
