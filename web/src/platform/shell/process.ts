// The process plug-in: exit and relaunch this program.
import { requirePlugin } from "./global";
import { invoke, pluginCommand } from "./core";

requirePlugin("process");

export async function exit(code = 0): Promise<void> {
  await invoke(pluginCommand("process", "exit"), { code });
}

export async function relaunch(): Promise<void> {
  await invoke(pluginCommand("process", "restart"), {});
}
