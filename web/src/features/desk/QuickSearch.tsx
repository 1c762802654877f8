// Quick search ("/" anywhere outside a text field, or the Calendar's
// Search): files and open tasks by title, opened with Enter
// or a click. Arrow keys move through the results; Escape closes.
import { For, Show, createSignal, onCleanup, onMount } from "solid-js";
import { QUICK_SEARCH_EVENT } from "../../core/events";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { displayTitle, filePath, fileKind } from "../../core/model/fileKinds";
import { live, type Rec } from "../../core/model/records";
import "./quickSearch.css";

export const SEARCH_FAILED = "Search could not read your workspace. Try again.";
const LIMIT = 20;
const DELAY_MS = 150;

interface Hit {
  id: string;
  title: string;
  kind: string;
  path: string;
}

export function QuickSearch() {
  const runtime = useOptionalWorkspace();
  const [open, setOpen] = createSignal(false);
  const onOpen = () => setOpen(true);
  onMount(() => window.addEventListener(QUICK_SEARCH_EVENT, onOpen));
  onCleanup(() => window.removeEventListener(QUICK_SEARCH_EVENT, onOpen));
  return <Show when={open() && runtime}>{(r) => <SearchDialog services={r().services} close={() => setOpen(false)} />}</Show>;
}

function SearchDialog(props: { services: NonNullable<ReturnType<typeof useOptionalWorkspace>>["services"]; close(): void }) {
  const [query, setQuery] = createSignal("");
  const [hits, setHits] = createSignal<Hit[]>([]);
  const [at, setAt] = createSignal(0);
  const [failed, setFailed] = createSignal(false);
  const [searched, setSearched] = createSignal("");
  let input!: HTMLInputElement;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let asked = 0;
  const before = document.activeElement as HTMLElement | null;

  async function run(q: string) {
    const mine = ++asked;
    const text = q.trim().toLowerCase();
    if (!text) { setHits([]); setSearched(""); return; }
    try {
      const [files, tasks] = await Promise.all([
        props.services.files.list({ profileId: "human", search: q.trim() }),
        props.services.tasks.list({ profileId: "human" }),
      ]);
      if (mine !== asked) return;
      const fileHits: Hit[] = files.filter((f: Rec) => live(f) && !f.trashedAt && fileKind(f.format).route !== "/oru")
        .map((f: Rec) => ({ id: `file:${f.id}`, title: displayTitle(f), kind: fileKind(f.format).label, path: filePath(f as { id: unknown; format?: unknown }) }));
      const taskHits = tasks.filter((t) => !t.archived && !t.completed && String(t.title).toLowerCase().includes(text))
        .map((t) => ({ id: `task:${t.id}`, title: t.title, kind: "Task", path: `/tasks?open=${encodeURIComponent(t.id)}` }));
      setHits([...fileHits, ...taskHits].slice(0, LIMIT));
      setAt(0);
      setFailed(false);
      setSearched(q.trim());
    } catch {
      if (mine === asked) setFailed(true);
    }
  }

  const choose = (hit: Hit | undefined) => {
    if (!hit) return;
    props.close();
    navigate(hit.path);
  };
  const dismiss = () => {
    props.close();
    before?.focus?.();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); dismiss(); }
    else if (e.key === "ArrowDown") { e.preventDefault(); setAt((i) => Math.min(i + 1, hits().length - 1)); }
    else if (e.key === "ArrowUp") { e.preventDefault(); setAt((i) => Math.max(i - 1, 0)); }
    else if (e.key === "Enter") { e.preventDefault(); choose(hits()[at()]); }
  };
  onMount(() => input.focus());
  onCleanup(() => clearTimeout(timer));

  return (
    <div class="quick-search-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) dismiss(); }}>
      <div class="quick-search" role="dialog" aria-modal="true" aria-label="Search" data-quick-search>
        <input ref={input} type="search" placeholder="Search files and tasks" aria-label="Search files and tasks"
          role="combobox" aria-expanded={hits().length > 0} aria-controls="quick-search-results"
          aria-activedescendant={hits()[at()] ? `quick-search-${at()}` : undefined}
          value={query()} onKeyDown={onKey}
          onInput={(e) => { const q = e.currentTarget.value; setQuery(q); clearTimeout(timer); timer = setTimeout(() => void run(q), DELAY_MS); }} />
        <Show when={failed()}><p class="quick-search-note" role="alert">{SEARCH_FAILED}</p></Show>
        <Show when={!failed() && searched() && hits().length === 0}><p class="quick-search-note" role="status">Nothing matches “{searched()}”.</p></Show>
        <ul id="quick-search-results" role="listbox" aria-label="Results" class="quick-search-results">
          <For each={hits()}>{(h, i) => (
            <li id={`quick-search-${i()}`} role="option" aria-selected={i() === at()} data-hit={h.id}
              onMouseEnter={() => setAt(i())} onClick={() => choose(h)}>
              <span class="quick-search-title">{h.title}</span>
              <span class="quick-search-kind">{h.kind}</span>
            </li>
          )}</For>
        </ul>
      </div>
    </div>
  );
}
