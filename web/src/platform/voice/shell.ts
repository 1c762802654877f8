// What the voice bridges need of the shell: invoke and listen. Loaded once;
// a page without the shell (or whose modules fail to load) has no bridge.
import { shellGlobal, type ShellEvent, type UnlistenFn } from "../shell/global";

export interface VoiceShell {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn>;
}

let loading: Promise<VoiceShell | null> | undefined;

export function loadVoiceShell(): Promise<VoiceShell | null> {
  if (!loading) {
    loading = (async () => {
      if (!shellGlobal()) return null;
      try {
        const [core, event] = await Promise.all([import("../shell/core"), import("../shell/event")]);
        return { invoke: (cmd, args) => core.invoke(cmd, args), listen: (name, h) => event.listen(name, h) } as VoiceShell;
      } catch {
        return null;
      }
    })();
  }
  return loading;
}
