// The shell's print command. On this host it checks the request and then
// refuses it; the caller shows the failure.
import type { InvokeArgs } from "./shell/core";

type Invoke = <T>(cmd: string, args?: InvokeArgs) => Promise<T>;
const loadInvoke = (): Promise<Invoke> => import("./shell/core").then((m) => m.invoke);

export async function sendNativePrint(request: object, invoke: () => Promise<Invoke> = loadInvoke): Promise<void> {
  const run = await invoke();
  try {
    await run("print_document", { request });
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  }
}
