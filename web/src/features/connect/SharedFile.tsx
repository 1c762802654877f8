// A copy of a File in a chat: who sent it and its title, and for a received
// one "Save to my files", which fetches its data, checks it and makes a File
// of the user's own once (the message keeps which), then offers to open it.
import { Show, createSignal } from "solid-js";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { FETCHING, readFileCopy } from "../../core/messaging/fileCopy";
import { filePath, fileKind } from "../../core/model/fileKinds";
import type { SharingHandle } from "../../core/sharing/open";
import type { Rec } from "../../core/model/records";

export function SharedFile(props: { message: Rec; sender: string }) {
  const sharing = useOptionalWorkspace()?.sharing as SharingHandle | undefined;
  const read = () => readFileCopy(props.message.content);
  const mine = () => props.message.direction === "sent";
  const [saved, setSaved] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const savedAs = () => saved() ?? ((props.message.importedAs as string | null | undefined) || null);
  const copy = () => { const r = read(); return r.ok ? r.copy : null; };
  const save = async () => {
    if (!sharing || busy()) return;
    setBusy(true);
    setError(null);
    try {
      setSaved(await sharing.fileCopies.save(props.message.id as string));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  const title = () => {
    const c = copy();
    return c ? c.title.trim() || fileKind(c.format).defaultTitle : "";
  };
  return (
    <div class="connect-event" data-shared-file>
      <p class="connect-muted">{mine() ? "You sent a file" : `${props.sender} sent you a file`}</p>
      <Show when={copy()} fallback={<p class="connect-error">{(read() as { reason: string }).reason}</p>}>
        {(c) => (
          <>
            <p class="connect-event-title">{title()}</p>
            <p class="connect-muted">{fileKind(c().format).label}</p>
            <Show when={!mine()}>
              <Show when={savedAs()} fallback={
                <div class="connect-event-actions">
                  <button type="button" class="primary" disabled={busy() || !sharing} onClick={() => void save()}>Save to my files</button>
                  <Show when={busy()}><span class="connect-muted" role="status">{FETCHING}</span></Show>
                </div>}>
                {(id) => (
                  <p data-saved-file={id()}>Saved to your files — <a href={filePath({ id: id(), format: c().format })}
                    onClick={(e) => { e.preventDefault(); navigate(filePath({ id: id(), format: c().format })); }}>open</a></p>
                )}
              </Show>
            </Show>
          </>
        )}
      </Show>
      <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
    </div>
  );
}
