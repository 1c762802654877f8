// Restoring a backup archive: the file, its passphrase when it has one,
// and what came back.
import { For, Show, createSignal, onCleanup } from "solid-js";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import type { RestoreResult } from "../../core/workspace/backup";
import { archiveMessage } from "./messages";

type State =
  | { kind: "idle" }
  | { kind: "restoring" }
  | { kind: "done"; result: RestoreResult }
  | { kind: "failed"; code: string | null; text: string };

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function RestorePanel(props: { runtime: WorkspaceRuntime }) {
  const [file, setFile] = createSignal<File | null>(null);
  const [passphrase, setPassphrase] = createSignal("");
  const [state, setState] = createSignal<State>({ kind: "idle" });
  const done = () => { const st = state(); return st.kind === "done" ? st.result : null; };
  const keptCount = () => Object.values(done()?.kept ?? {}).reduce((a, b) => a + b, 0);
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
      if (alive) setState({ kind: "done", result });
    } catch (e) {
      if (alive) setState({ kind: "failed", ...archiveMessage(e) });
    }
  }

  return (
    <div class="transfer-restore">
      <h2>Restore a backup</h2>
      <p class="transfer-hint">Records in the backup are written back. A note changed since the backup keeps its current text in its version history; other records changed here after the backup was made stay as they are.</p>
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
            <For each={Object.entries(done()!.counts)}>{([c, n]) => <li>{c}: {n}</li>}</For>
          </ul>
          <Show when={done()!.versioned}>
            {(n) => <p data-restore-versioned>{plural(n(), "note was", "notes were")} changed since the backup: the text each had is in its version history.</p>}
          </Show>
          <Show when={done()!.copies}>
            {(n) => <p data-restore-copies>{plural(n(), "note", "notes")} changed since the backup came back as {n() === 1 ? "a copy" : "copies"}, since this device does not hold {n() === 1 ? "its" : "their"} current text.</p>}
          </Show>
          <Show when={keptCount()}>
            {(n) => <p data-restore-kept>{plural(n(), "record", "records")} changed here after the backup {n() === 1 ? "was" : "were"} kept as {n() === 1 ? "it is" : "they are"}.</p>}
          </Show>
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
