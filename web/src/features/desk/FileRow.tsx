// One File of the listing, with its actions, and one child folder.
import { For, Show, createSignal } from "solid-js";
import { navigate } from "../../core/router/location";
import type { WorkspaceServices } from "../../core/workspace/services";
import { fileKind, filePath } from "../../core/model/fileKinds";
import type { FolderRecord } from "../../core/workspace/folders";
import type { TagRecord } from "../../core/model/records";
import { confirmInApp } from "../../ui/ConfirmDialog";
import { relativeTime } from "../../core/relativeTime";
import { folderCaption, type DeskEntry } from "./listing";
import { tagChipStyle } from "./settings";
import { folderDropTarget, startFileDrag } from "./drag";

export const RENAME_FAILED = "This file could not be renamed. Try again.";

// What the assistant may do with the File, when it is not the usual.
export function oruAccessLabel(file: Record<string, unknown>): string | null {
  if (file.oruAccess === false) return "Oru hidden";
  if (fileKind(file.format).format === "stream" && file.oruExecute !== true) return "Oru read-only";
  return null;
}

export function FileRow(props: {
  entry: DeskEntry;
  tags: Map<string, TagRecord>;
  services: WorkspaceServices;
  onNotice(text: string): void;
  // Whose it is and the shared folder it came in, in the shared scopes.
  note?: string | null;
  onShare?: () => void;
}) {
  const [renaming, setRenaming] = createSignal(false);
  const [busy, setBusy] = createSignal(false);
  const e = () => props.entry;
  const kind = () => fileKind(e().format);
  const files = () => props.services.files;

  async function act(work: () => Promise<unknown>, failure: string) {
    if (busy()) return;
    setBusy(true);
    try {
      await work();
    } catch {
      props.onNotice(failure);
    } finally {
      setBusy(false);
    }
  }
  const pin = () => act(() => files().setPinned(e().id, !e().pinned), "This file could not be pinned. Try again.");
  const duplicate = () => act(async () => {
    const copy = await files().duplicate(e().id, String(e().file.profileId ?? "human"), `${e().title} (copy)`);
    navigate(filePath(copy as { id: string; format: string }));
  }, "This file could not be duplicated. Try again.");
  const trash = async () => {
    const asked = { subject: e().title || "Untitled", detail: "You can restore it from Trash." };
    if (!(await confirmInApp("Move to trash?", "Move to trash", asked))) return;
    await act(() => files().trash(e().id), "This file could not be moved to the trash. Try again.");
  };
  let pending = false;
  async function rename(input: HTMLInputElement) {
    if (pending || !renaming()) return;
    const title = input.value.trim();
    if (!title || title === e().title) return setRenaming(false);
    pending = true;
    try {
      await files().rename(e().id, title);
      setRenaming(false);
    } catch {
      props.onNotice(RENAME_FAILED);
    } finally {
      pending = false;
    }
  }

  return (
    <li class="desk-file" data-file={e().id} data-pinned={e().pinned ? "true" : undefined} aria-busy={busy()}
      draggable={!renaming()} onDragStart={(ev) => startFileDrag(ev, e().id)}>
      <span class="desk-kind" data-kind={kind().format}>{kind().label}</span>
      <Show when={renaming()} fallback={
        <a class="desk-title" href={filePath({ id: e().id, format: e().format })}>
          <Show when={e().pinned}><span class="desk-pin" aria-label="Pinned" title="Pinned">★</span></Show>
          {e().title}
        </a>
      }>
        <input class="desk-inline-edit" aria-label="File title" value={e().title}
          ref={(el) => queueMicrotask(() => { el.focus(); el.select(); })}
          onKeyDown={(ev) => {
            if (ev.key === "Enter") { ev.preventDefault(); void rename(ev.currentTarget); }
            if (ev.key === "Escape") { ev.preventDefault(); setRenaming(false); }
          }}
          onBlur={(ev) => void rename(ev.currentTarget)} />
      </Show>
      <span class="desk-time" title={String(e().file.updatedAt ?? "")}>{relativeTime(e().file.updatedAt, new Date())}</span>
      <span class="desk-file-tags">
        <For each={e().tagIds.map((id) => props.tags.get(id)).filter((t): t is TagRecord => !!t)}>{(t) => (
          <span class="desk-tag" style={tagChipStyle(t.color)}>#{t.name}</span>
        )}</For>
      </span>
      <Show when={oruAccessLabel(e().file)}>{(l) => <span class="desk-oru">{l()}</span>}</Show>
      <Show when={props.note}>{(n) => <span class="desk-shared-note" data-shared-note>{n()}</span>}</Show>
      <span class="desk-actions">
        <button class="desk-small" data-action="pin" onClick={() => void pin()}>{e().pinned ? "Unpin" : "Pin"}</button>
        <Show when={!kind().system}>
          <button class="desk-small" data-action="duplicate" onClick={() => void duplicate()}>Duplicate</button>
        </Show>
        <Show when={props.onShare}>{(share) => <button class="desk-small" data-action="share" onClick={() => share()()}>Share</button>}</Show>
        <button class="desk-small" data-action="rename" onClick={() => setRenaming(true)}>Rename</button>
        <button class="desk-small" data-action="trash" onClick={() => void trash()}>Move to trash</button>
      </span>
    </li>
  );
}

export function ChildFolderRow(props: {
  folder: FolderRecord; folders: number; files: number | null; onOpen(): void; onDropFile(fileId: string): void;
}) {
  const [over, setOver] = createSignal(false);
  return (
    <li class="desk-child-folder" data-child-folder={props.folder.id}>
      <button class="desk-folder" classList={{ over: over() }} onClick={() => props.onOpen()} {...folderDropTarget(props.onDropFile, setOver)}>
        <span class="desk-folder-name">{props.folder.name}</span>
        <span class="desk-caption">{folderCaption(props.folders, props.files)}</span>
      </button>
    </li>
  );
}
