// The assistant's folder on this computer: hidden in the home folder, so
// the only easy way to it is from here.
import { Show, createSignal } from "solid-js";
import { serviceOrigin } from "../../core/api/settings";
import { projectsClient, revealLabel } from "../../core/projects/client";
import { platformInfo } from "../../platform/info";

export const ORU_FOLDER_TEXT = "Projects and the files Oru works on live in a folder on this computer. It’s hidden, so open it from here.";
export const ORU_FOLDER_FAILED = "Oru’s folder could not be opened.";

const client = projectsClient(serviceOrigin);

export default function OruFolderSection() {
  const [path, setPath] = createSignal<string | null>(null);
  const [failed, setFailed] = createSignal(false);
  const [busy, setBusy] = createSignal(false);
  const open = async () => {
    setBusy(true);
    setFailed(false);
    try { setPath((await client.reveal({ kind: "oruFolder" })).path); } catch { setFailed(true); } finally { setBusy(false); }
  };
  return (
    <section class="settings-section" aria-labelledby="oru-folder-title" data-oru-folder>
      <h2 id="oru-folder-title">Oru’s folder</h2>
      <p>{ORU_FOLDER_TEXT}</p>
      <button type="button" onClick={() => void open()} disabled={busy()}>{revealLabel(platformInfo.os)}</button>
      <Show when={path()}><p><code data-oru-path>{path()}</code></p></Show>
      <Show when={failed()}><p class="settings-error" role="alert">{ORU_FOLDER_FAILED}</p></Show>
    </section>
  );
}
