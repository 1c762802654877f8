// A local workspace generation for test builds only: a fixed account and
// device, a store over the browser's IndexedDB, every collection usable.
// The front end built with `--mode localgen` wraps the workspace in it so
// the views can be driven before sign-in and sync; the product build has
// none of this module (App.tsx reaches it behind a build-time constant).
import { Show, createResource, onCleanup, type JSX } from "solid-js";
import { browserDatabases } from "../core/store/indexeddb";
import { recordStoreOver } from "../core/store/records";
import { WorkspaceContext } from "../core/workspace/context";
import { openWorkspaceServices, type WorkspaceRuntime } from "../core/workspace/services";

export const LOCAL_ACCOUNT = "acct-local-test";
export const LOCAL_DEVICE = "device-local-test";
export const LOCAL_GENERATION = "gen-local-test";

export async function openLocalGeneration(): Promise<WorkspaceRuntime> {
  const owned = await browserDatabases.open(LOCAL_ACCOUNT, LOCAL_GENERATION);
  const services = await openWorkspaceServices(recordStoreOver(owned.adapter), { changeChannel: `fg-local-changes:${LOCAL_ACCOUNT}` });
  return {
    accountId: LOCAL_ACCOUNT,
    deviceId: LOCAL_DEVICE,
    isUsable: () => true,
    services,
    async close() {
      services.changes.close();
      await owned.close();
    },
  };
}

declare global {
  interface Window {
    // The open test generation, for end-to-end tests to seed records.
    __fgLocalGeneration?: WorkspaceRuntime;
  }
}

export default function LocalGeneration(props: { children: JSX.Element }) {
  const [runtime] = createResource(async () => {
    const rt = await openLocalGeneration();
    window.__fgLocalGeneration = rt;
    return rt;
  });
  onCleanup(() => void runtime()?.close());
  return (
    <Show when={runtime()} fallback={<p class="note-state" data-local-generation="opening">{runtime.error ? String(runtime.error) : "Opening the local test workspace…"}</p>}>
      {(rt) => (
        <div data-local-generation="open" style={{ display: "contents" }}>
          <WorkspaceContext.Provider value={rt()}>{props.children}</WorkspaceContext.Provider>
        </div>
      )}
    </Show>
  );
}
