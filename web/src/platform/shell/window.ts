// The shell's window module: the current window.
import { invoke, pluginCommand } from "./core";

export type Theme = "light" | "dark";

export interface ShellWindow {
  setTheme(theme: Theme | null): Promise<void>;
}

export function getCurrentWindow(): ShellWindow {
  return {
    async setTheme(theme) {
      await invoke(pluginCommand("window", "set_theme"), { theme });
    },
  };
}
