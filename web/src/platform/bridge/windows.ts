// Window theme and further windows.
import { log } from "../log";

export async function setWindowTheme(theme: "light" | "dark"): Promise<void> {
  try {
    const { getCurrentWindow } = await import("../shell/window");
    await getCurrentWindow().setTheme(theme);
  } catch { /* outside the desktop, or an older shell: the page theme alone applies */ }
}

export async function openInNewWindow(route: string): Promise<void> {
  try {
    const { invoke } = await import("../shell/core");
    await invoke("window_open", { route });
  } catch (e) {
    log.error("[ferngrove] Could not open a new window", e);
  }
}
