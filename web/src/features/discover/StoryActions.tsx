// The actions of a story or item: open its link, bookmark it to today's
// journal page, save it as a note; once saved, open where it went.
import { Show, createSignal } from "solid-js";
import { navigate } from "../../core/router/location";
import type { SavedStory } from "../../core/workspace/discovery";
import { linkTarget } from "./markdown";

export function StoryActions(props: {
  url: string | null;
  saved: SavedStory | null;
  bookmark(): Promise<void>;
  saveAsNote(): Promise<void>;
}) {
  const [busy, setBusy] = createSignal(false);
  const run = async (f: () => Promise<void>) => {
    if (busy()) return;
    setBusy(true);
    try { await f(); } finally { setBusy(false); }
  };
  const href = () => linkTarget(props.url);
  return (
    <div class="discover-actions">
      <Show when={href()}>{(h) => <a class="discover-action" href={h()} target="_blank" rel="noopener noreferrer">Open link</a>}</Show>
      <Show when={props.saved} fallback={
        <>
          <button type="button" class="discover-action" disabled={busy()} onClick={() => void run(props.bookmark)}>Bookmark to today</button>
          <button type="button" class="discover-action" disabled={busy()} onClick={() => void run(props.saveAsNote)}>Save as note</button>
        </>
      }>
        {(s) => (
          <button type="button" class="discover-action" onClick={() => navigate(`/notes/${encodeURIComponent(s().fileId)}`)}>
            {s().kind === "bookmark" ? "Open daily note" : "Open note"}
          </button>
        )}
      </Show>
    </div>
  );
}
