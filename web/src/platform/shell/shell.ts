// The shell plug-in: open a URL with the desktop's default handler.
import { requirePlugin } from "./global";
import { invoke, pluginCommand } from "./core";

requirePlugin("shell");

export async function open(url: string): Promise<void> {
  await invoke(pluginCommand("shell", "open"), { path: url });
}
