// The shell's print command. On this host it checks the request and then
// refuses it; the caller shows the failure.
import { loadInvoke, type Invoke } from "./shell/lazyInvoke";

export async function sendNativePrint(request: object, invoke: () => Promise<Invoke> = loadInvoke): Promise<void> {
  const run = await invoke();
  try {
    await run("print_document", { request });
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  }
}
