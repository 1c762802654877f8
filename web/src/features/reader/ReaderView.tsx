// The Reader screen ("/reader/:id"): a Reader File's book or PDF. Books are
// parsed here and each chapter, sanitised, is shown in a sandboxed frame of
// no origin, paged in columns; highlights, bookmarks and the reading place
// are kept with the File.
import { Show, createSignal, lazy, onCleanup, onMount } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { useOptionalWorkspace, type WorkspaceRuntime } from "../../core/workspace/context";
import { documentOf, type ReaderDocumentPart } from "../../core/data/reader";
import { NotAvailable } from "../../ui/NotAvailable";
import { detectDocument, MAX_DOCUMENT_BYTES } from "./detect";
import type { Book } from "./book";
import "./reader.css";

const BookReader = lazy(() => import("./BookReader"));
const PdfReader = lazy(() => import("./PdfReader"));

export const TEXT = {
  notFound: "Reader not found",
  openFailed: "Could not open this Reader.",
  empty: "Choose an EPUB, MOBI or PDF file to read here.",
  choose: "Choose a file…",
  adding: "Adding the document…",
  notDocument: "This file is not an EPUB, MOBI or PDF document.",
  tooLarge: "This file is larger than 200 MB, so it cannot be read here.",
  addFailed: "The document could not be added. Nothing was changed.",
  missing: "This document's file is not on this device yet. It will open once it has synced.",
  parseFailed: (message: string) => `This book could not be opened: ${message}`,
  loading: "Opening…",
} as const;

export default function ReaderView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  // A link from one Reader to another (a signed copy's) opens the new one afresh.
  return <Show when={props.params.id} keyed>{(id) => <ReaderScreen runtime={runtime} id={id} />}</Show>;
}

type State =
  | { kind: "loading" }
  | { kind: "not-found" }
  | { kind: "failed"; text: string }
  | { kind: "empty"; title: string; problem?: string; adding?: boolean }
  | { kind: "book"; title: string; book: Book; document: ReaderDocumentPart }
  | { kind: "pdf"; title: string; profileId: string; bytes: Uint8Array; document: ReaderDocumentPart };

function ReaderScreen(props: { runtime: WorkspaceRuntime; id: string }) {
  const s = props.runtime.services;
  const [state, setState] = createSignal<State>({ kind: "loading" });
  let picker: HTMLInputElement | undefined;
  let gone = false;
  onCleanup(() => { gone = true; });

  const titleOf = (catalog: Record<string, unknown>) => (typeof catalog.title === "string" && catalog.title) || "Untitled Reader";

  async function open(): Promise<void> {
    let catalog: Record<string, unknown> | null;
    try {
      catalog = await s.files.getCatalog(props.id);
    } catch {
      setState({ kind: "failed", text: TEXT.openFailed });
      return;
    }
    if (gone) return;
    if (!catalog || catalog.deleted || catalog.format !== "reader") {
      setState({ kind: "not-found" });
      return;
    }
    const title = titleOf(catalog);
    const document = documentOf(catalog);
    if (!document) {
      setState({ kind: "empty", title });
      return;
    }
    const bytes = await s.reader.bytes(document).catch(() => null);
    if (gone) return;
    if (!bytes) {
      setState({ kind: "failed", text: TEXT.missing });
      return;
    }
    if (document.documentType === "pdf") {
      setState({ kind: "pdf", title, profileId: typeof catalog.profileId === "string" ? catalog.profileId : "human", bytes, document });
      return;
    }
    try {
      const book = document.documentType === "epub"
        ? await import("./epub").then((m) => m.parseEpub(bytes))
        : await import("./mobi").then((m) => m.parseMobi(bytes));
      if (!gone) setState({ kind: "book", title, book, document });
    } catch (e) {
      if (!gone) setState({ kind: "failed", text: TEXT.parseFailed(e instanceof Error ? e.message : String(e)) });
    }
  }

  async function add(file: File): Promise<void> {
    const current = state();
    if (current.kind !== "empty") return;
    if (file.size > MAX_DOCUMENT_BYTES) {
      setState({ ...current, problem: TEXT.tooLarge });
      return;
    }
    setState({ ...current, problem: undefined, adding: true });
    const bytes = new Uint8Array(await file.arrayBuffer());
    const kind = detectDocument(bytes);
    if (!kind) {
      setState({ ...current, problem: TEXT.notDocument, adding: false });
      return;
    }
    try {
      await s.reader.attach(props.id, { bytes, ...kind });
      // A Reader still under its default name takes the file's.
      const named = file.name.replace(/\.(epub|mobi|prc|azw3?|pdf)$/i, "").trim();
      if (named && current.title === "Untitled Reader") await s.files.rename(props.id, named).catch(() => undefined);
    } catch {
      setState({ ...current, problem: TEXT.addFailed, adding: false });
      return;
    }
    await open();
  }

  onMount(() => void open());

  return (
    <section class="reader-screen" data-reader-id={props.id} data-state={state().kind}>
      <Show when={state().kind === "loading"}>
        <p class="reader-state" role="status">{TEXT.loading}</p>
      </Show>
      <Show when={state().kind === "not-found"}>
        <h1 class="reader-heading">{TEXT.notFound}</h1>
      </Show>
      <Show when={(() => { const v = state(); return v.kind === "failed" ? v : null; })()} keyed>
        {(v) => <p class="reader-state reader-error" role="alert">{v.text}</p>}
      </Show>
      <Show when={(() => { const v = state(); return v.kind === "empty" ? v : null; })()} keyed>
        {(v) => (
          <div class="reader-empty">
            <h1 class="reader-heading">{v.title}</h1>
            <p>{TEXT.empty}</p>
            <input ref={picker} type="file" hidden name="reader-document"
              accept=".epub,.mobi,.prc,.azw,.azw3,.pdf,application/epub+zip,application/pdf,application/x-mobipocket-ebook"
              onChange={(e) => { const f = e.currentTarget.files?.[0]; if (f) void add(f); e.currentTarget.value = ""; }} />
            <button type="button" class="reader-primary" disabled={v.adding} onClick={() => picker?.click()}>
              {v.adding ? TEXT.adding : TEXT.choose}
            </button>
            <Show when={v.problem}><p class="reader-error" role="alert">{v.problem}</p></Show>
          </div>
        )}
      </Show>
      <Show when={(() => { const v = state(); return v.kind === "book" ? v : null; })()} keyed>
        {(v) => <BookReader runtime={props.runtime} fileId={props.id} title={v.title} book={v.book} document={v.document} />}
      </Show>
      <Show when={(() => { const v = state(); return v.kind === "pdf" ? v : null; })()} keyed>
        {(v) => <PdfReader runtime={props.runtime} fileId={props.id} title={v.title} profileId={v.profileId} bytes={v.bytes} document={v.document} />}
      </Show>
    </section>
  );
}
