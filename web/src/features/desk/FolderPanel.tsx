// The folder panel: the profile's folders as a tree, "Find a folder",
// "New Folder" and renaming in place.
import { For, Show, createEffect, createMemo, createSignal, onCleanup } from "solid-js";
import { byFolderOrder, MAX_FOLDER_DEPTH, type FolderRecord } from "../../core/workspace/folders";
import { folderCaption, folderMatchCaption } from "./listing";
import { folderDropTarget } from "./drag";

interface Props {
  folders: readonly FolderRecord[];
  hidden: ReadonlySet<string>;
  showSystem: boolean;
  selected: string | null;
  // partial: the Files of a folder missing from files are not counted yet.
  counts: { files: Map<string, number>; folders: Map<string, number>; partial: boolean };
  onSelect(id: string | null): void;
  onCreate(name: string): Promise<unknown>;
  onRename(id: string, name: string): Promise<unknown>;
  // A File dropped on a folder (null: on All Files).
  onDropFile(fileId: string, folderId: string | null): void;
  // False while the page of Files beside the panel is still to be shown:
  // the rest of a long tree waits for it.
  drawRest: boolean;
}

interface Row {
  folder: FolderRecord;
  depth: number;
}

// The tree in panel order; a loop of parents (from sync) is cut where it
// closes, and nothing goes deeper than folders are followed anywhere else.
function treeRows(folders: readonly FolderRecord[], keep: (f: FolderRecord) => boolean): Row[] {
  const children = new Map<string | null, FolderRecord[]>();
  const ids = new Set(folders.map((f) => f.id));
  for (const f of folders) {
    if (!keep(f)) continue;
    const parent = f.parentId && ids.has(f.parentId) ? f.parentId : null;
    const list = children.get(parent) ?? [];
    list.push(f);
    children.set(parent, list);
  }
  const rows: Row[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null, depth: number) => {
    if (depth > MAX_FOLDER_DEPTH) return;
    for (const f of (children.get(parent) ?? []).sort(byFolderOrder)) {
      if (seen.has(f.id)) continue;
      seen.add(f.id);
      rows.push({ folder: f, depth });
      walk(f.id, depth + 1);
    }
  };
  walk(null, 0);
  return rows;
}

// A workspace with a thousand folders took longer to draw its tree than to
// read and draw the page of Files beside it, and the page waited for it:
// the rows that fill a screen are drawn at once, the rest once the page is
// shown, in slices after the frame that shows them, until the whole tree
// is there. From then on a
// change draws the whole tree at once, as before.
export const FIRST_FOLDER_ROWS = 60;
const FOLDER_ROWS_PER_SLICE = 150;

export function FolderPanel(props: Props) {
  const [find, setFind] = createSignal("");
  const [creating, setCreating] = createSignal(false);
  const [renaming, setRenaming] = createSignal<string | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [over, setOver] = createSignal<string | null | undefined>(undefined);
  const drop = (folderId: string | null) =>
    folderDropTarget((fileId) => props.onDropFile(fileId, folderId), (on) => setOver(on ? folderId : undefined));

  // A row stays the same object while its folder and depth do, so choosing
  // a folder or reading the folders again redraws only the rows that
  // changed, not the whole tree.
  let rowsBefore = new Map<string, Row>();
  const steady = (list: Row[]): Row[] => {
    const next = new Map<string, Row>();
    const kept = list.map((r) => {
      const old = rowsBefore.get(r.folder.id);
      const same = old && old.folder === r.folder && old.depth === r.depth ? old : r;
      next.set(r.folder.id, same);
      return same;
    });
    rowsBefore = next;
    return kept;
  };
  const rows = createMemo(() => {
    const needle = find().trim().toLowerCase();
    const keep = (f: FolderRecord) => props.showSystem || !props.hidden.has(f.id) || f.id === props.selected;
    if (!needle) return steady(treeRows(props.folders, keep));
    return steady(props.folders.filter((f) => keep(f) && String(f.name).toLowerCase().includes(needle))
      .sort(byFolderOrder).map((folder) => ({ folder, depth: 0 })));
  });
  const [drawn, setDrawn] = createSignal(FIRST_FOLDER_ROWS);
  const shown = createMemo(() => {
    const all = rows(), n = drawn();
    return n >= all.length ? all : all.slice(0, n);
  });
  let slice: number | undefined, frame: number | undefined;
  const more = () => {
    slice = undefined;
    const next = drawn() + FOLDER_ROWS_PER_SLICE;
    setDrawn(next >= rows().length ? Infinity : next);
  };
  createEffect(() => {
    if (!props.drawRest || drawn() >= rows().length || slice !== undefined || frame !== undefined) return;
    // After the next frame is drawn, not before it.
    frame = requestAnimationFrame(() => { frame = undefined; slice = window.setTimeout(more, 0); });
  });
  onCleanup(() => { if (frame !== undefined) cancelAnimationFrame(frame); clearTimeout(slice); });
  const caption = (id: string) => folderCaption(props.counts.folders.get(id) ?? 0, props.counts.files.get(id) ?? (props.counts.partial ? null : 0));

  // Enter and the blur that may follow it submit once.
  let pending = false;
  async function submitNew(input: HTMLInputElement) {
    if (pending || !creating()) return;
    const name = input.value.trim();
    if (!name) return setCreating(false);
    pending = true;
    try {
      await props.onCreate(name);
      setCreating(false);
      setError(null);
    } catch {
      setError("This folder could not be created. Try again.");
    } finally {
      pending = false;
    }
  }
  async function submitRename(id: string, input: HTMLInputElement) {
    if (pending || renaming() !== id) return;
    const name = input.value.trim();
    if (!name) return setRenaming(null);
    pending = true;
    try {
      await props.onRename(id, name);
      setRenaming(null);
      setError(null);
    } catch {
      setError("This folder could not be renamed. Try again.");
    } finally {
      pending = false;
    }
  }
  const editKeys = (e: KeyboardEvent, done: (input: HTMLInputElement) => void, cancel: () => void) => {
    if (e.key === "Enter") { e.preventDefault(); done(e.currentTarget as HTMLInputElement); }
    if (e.key === "Escape") { e.preventDefault(); cancel(); }
  };

  return (
    <section class="desk-section desk-folder-panel" aria-labelledby="desk-folders-heading">
      <div class="desk-section-head">
        <h2 id="desk-folders-heading">Folders</h2>
        <button class="desk-small" onClick={() => setCreating(true)} data-new-folder>New Folder</button>
      </div>
      <input class="desk-find" type="search" placeholder="Find a folder" aria-label="Find a folder" value={find()}
        onInput={(e) => setFind(e.currentTarget.value)} />
      <Show when={find().trim()}>
        <p class="desk-caption" role="status">{folderMatchCaption(rows().length)}</p>
      </Show>
      <Show when={error()}><p class="desk-error" role="alert">{error()}</p></Show>
      <Show when={creating()}>
        <input class="desk-inline-edit" aria-label="Folder name" placeholder="Folder name" ref={(el) => queueMicrotask(() => el.focus())}
          onKeyDown={(e) => editKeys(e, (i) => void submitNew(i), () => setCreating(false))}
          onBlur={(e) => void submitNew(e.currentTarget)} />
      </Show>
      <ul class="desk-tree" role="tree" aria-label="Folders">
        <li role="treeitem" aria-selected={props.selected === null}>
          <button class="desk-folder" classList={{ active: props.selected === null, over: over() === null }} data-drop="all"
            onClick={() => props.onSelect(null)} {...drop(null)}>All Files</button>
        </li>
        <For each={shown()}>{(r) => (
          <li role="treeitem" aria-selected={props.selected === r.folder.id} aria-level={r.depth + 1} data-folder={r.folder.id}
            style={{ "padding-left": `${r.depth * 14}px` }}>
            <Show when={renaming() === r.folder.id} fallback={
              <div class="desk-folder-row">
                <button class="desk-folder" classList={{ active: props.selected === r.folder.id, hidden: props.hidden.has(r.folder.id), over: over() === r.folder.id }}
                  {...drop(r.folder.id)} onClick={() => props.onSelect(r.folder.id)} onDblClick={() => !r.folder.system && setRenaming(r.folder.id)}>
                  <span class="desk-folder-name">{r.folder.name}</span>
                  <span class="desk-caption">{caption(r.folder.id)}</span>
                </button>
                <Show when={!r.folder.system}>
                  <button class="desk-small desk-rename" aria-label={`Rename ${r.folder.name}`} onClick={() => setRenaming(r.folder.id)}>Rename</button>
                </Show>
              </div>
            }>
              <input class="desk-inline-edit" aria-label="Folder name" value={r.folder.name} ref={(el) => queueMicrotask(() => { el.focus(); el.select(); })}
                onKeyDown={(e) => editKeys(e, (i) => void submitRename(r.folder.id, i), () => setRenaming(null))}
                onBlur={(e) => void submitRename(r.folder.id, e.currentTarget)} />
            </Show>
          </li>
        )}</For>
      </ul>
    </section>
  );
}
