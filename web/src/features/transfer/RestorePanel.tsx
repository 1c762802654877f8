// Restoring a backup archive: the file, its passphrase when it has one,
// and what came back.
import { For, Show, createSignal, onCleanup } from "solid-js";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import { archiveMessage } from "./messages";

type State =
  | { kind: "idle" }
  | { kind: "restoring" }
  | { kind: "done"; counts: Record<string, number> }
  | { kind: "failed"; code: string | null; text: string };

export function RestorePanel(props: { runtime: WorkspaceRuntime }) {
  const [file, setFile] = createSignal<File | null>(null);
  const [passphrase, setPassphrase] = createSignal("");
  const [state, setState] = createSignal<State>({ kind: "idle" });
  let alive = true;
  let picker!: HTMLInputElement;
  onCleanup(() => { alive = false; });

  async function restore() {
    const f = file();
    if (!f || state().kind === "restoring") return;
    setState({ kind: "restoring" });
    try {
      const bytes = new Uint8Array(await f.arrayBuffer());
      const result = await props.runtime.services.backup.restore(bytes, { passphrase: passphrase() || null });
      if (alive) setState({ kind: "done", counts: result.counts });
    } catch (e) {
      if (alive) setState({ kind: "failed", ...archiveMessage(e) });
    }
  }

  return (
    <div class="transfer-restore">
      <h2>Restore a backup</h2>
      <p class="transfer-hint">Records in the backup are written back; records with the same identity are replaced by the backup's copy.</p>
      <div class="transfer-actions">
        <input ref={picker} type="file" class="visually-hidden" accept=".fgbackup,application/octet-stream" data-restore-file
          onChange={(e) => { setFile(e.currentTarget.files?.[0] ?? null); setState({ kind: "idle" }); e.currentTarget.value = ""; }} />
        <button type="button" onClick={() => picker.click()}>Choose backup file</button>
        <Show when={file()}>{(f) => <span data-restore-name>{f().name}</span>}</Show>
      </div>
      <label class="transfer-field">
        Passphrase (if the backup has one)
        <input type="password" name="restore-passphrase" autocomplete="off" value={passphrase()} onInput={(e) => setPassphrase(e.currentTarget.value)} />
      </label>
      <div class="transfer-actions">
        <button type="button" class="primary" disabled={!file() || state().kind === "restoring"} onClick={() => void restore()}>
          {state().kind === "restoring" ? "Restoring…" : "Restore backup"}
        </button>
      </div>
      <Show when={state().kind === "done"}>
        <div role="status" data-restore-done>
          <p>Backup restored.</p>
          <ul class="transfer-report">
            <For each={Object.entries((state() as { counts: Record<string, number> }).counts)}>{([c, n]) => <li>{c}: {n}</li>}</For>
          </ul>
        </div>
      </Show>
      <Show when={state().kind === "failed"}>
        <p role="alert" class="transfer-error" data-restore-error={(state() as { code: string | null }).code ?? ""}>
          {(state() as { text: string }).text}
        </p>
      </Show>
    </div>
  );
}
