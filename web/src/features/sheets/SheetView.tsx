// The Sheet screen ("/sheets/:id"): the workbook's pages as tabs, the active
// page's table of typed and formula columns, editing by keyboard and mouse,
// filters, sorting, undo, version history, and the sheet's deletion.
import { For, Show, createEffect, createMemo, createRoot, createSelector, createSignal, getOwner, on, onCleanup, onMount, untrack, type Accessor, type JSX } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace, type WorkspaceRuntime } from "../../core/workspace/context";
import { documentSession } from "../../core/workspace/documentSession";
import { writePending } from "../../platform/bridge/closing";
import { initRender, render, type CellResult, type ComputeResult } from "../../core/render";
import { NotAvailable } from "../../ui/NotAvailable";
import { HistoryPanel } from "../../ui/history/HistoryPanel";
import { CommentsPanel, type CommentsPanelApi } from "../../ui/comments/CommentsPanel";
import { isCommentShortcut } from "../../ui/comments/shortcut";
import type { CommentAnchor } from "../../core/workspace/comments";
import type { Rec } from "../../core/model/records";
import { indexToColLetterLocal } from "../../core/render";
import { ColumnDialog } from "./ColumnDialog";
import { RowActionDialog, type RowActionResult } from "./RowActionDialog";
import { TransferDialog } from "./TransferDialog";
import { ChartView } from "./ChartView";
import { BoardView } from "./BoardView";
import { FindBar, type FindState } from "./FindBar";
import { findMatches, replaceInCell } from "./find";
import { ROLE_LABEL, SHARING_CHECK_FAILED, canEdit, sheetRole, type ShareEntries, type SheetRole } from "./sharing";
import { addView, removeView, updateView } from "./views";
import { confirmInApp } from "../../ui/ConfirmDialog";
import {
  IDENTITY_OCCUPIED, LINK_UNVERIFIED, deleteLinkedRowsText, openLinkedHref, openLinkedLabel, readRowLink, rowLinkInput, sameRowLink,
  suggestEvent, suggestTask, type RowKind, type RowLink,
} from "./rowActions";
import {
  CHECKED, UNCHECKED, addPage, cellText, deleteColumn, deleteRows, deleteSheetText, duplicateRows, inputText, insertColumn,
  insertRows, isFormula, isWebLink, operatorsFor, parseInput, parseWorkbook, passes, reconcileWorkbooks, removePage,
  replaceColumn, serializeWorkbook, setCell, sortRows, statusLine, takesValue, updateColumn, updatePage, workbookLines, freshId,
  type CellValue, type Column, type Filter, type Page, type Row, type RowSetupRecord, type Workbook,
} from "./model";
import "./sheets.css";

export const TEXT = {
  notFound: "Sheet not found",
  openFailed: "Could not open sheet.",
  gone: "Sheet is no longer available.",
  refreshFailed: "Could not refresh this sheet. Your current view is kept.",
  saveFailed: "Your changes have not been saved. Keep this sheet open and retry.",
  unreadable: "Sheet content is unavailable. It has not been replaced with an empty workbook.",
  engineFailed: "The sheet formula engine could not load. Retry opening this sheet.",
  engineLoading: "Formula engine is loading",
  trashFailed: "Could not move this sheet to Trash. Your sheet is kept.",
  sharingFailed: SHARING_CHECK_FAILED,
  gaveUp: "This sheet keeps changing on another device, so your changes were not saved yet. Keep this sheet open and retry.",
} as const;

const UNDO_LIMIT = 100;
const SETUP_NAME_TAKEN = "A row setup has this name already. Choose it and update it instead.";

export default function SheetView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <SheetScreen runtime={runtime} id={props.params.id} />;
}

type Status = "loading" | "ready" | "not-found" | "gone" | "failed" | "unreadable" | "engine-failed";
type Notice = { text: string; detail?: string; action?: { label: string; run: () => void } };
const ROW_LINKS_ATTENTION = "Row links need attention";
const PAGE_REMOVED = "Page removed";
interface Cursor { row: number; col: number }

function SheetScreen(props: { runtime: WorkspaceRuntime; id: string }) {
  const s = props.runtime.services;
  const [status, setStatus] = createSignal<Status>("loading");
  const [engine, setEngine] = createSignal<"loading" | "ready">("loading");
  // Who may edit: checked once the File is open; until then, and while the
  // check has failed, nothing is edited.
  const [sharing, setSharing] = createSignal<{ state: "checking" } | { state: "failed" } | { state: "ready"; role: SheetRole }>({ state: "checking" });
  const [workbook, setWorkbook] = createSignal<Workbook | null>(null);
  const [notice, setNotice] = createSignal<Notice | null>(null);
  const [cursor, setCursor] = createSignal<Cursor>({ row: 0, col: 0 });
  const [selectedRows, setSelectedRows] = createSignal<string[]>([]);
  const [editing, setEditing] = createSignal<{ text: string; error?: string } | null>(null);
  const [columnDialog, setColumnDialog] = createSignal<{ column: Column | null; at: number } | null>(null);
  const [deleting, setDeleting] = createSignal(false);
  const [showHistory, setShowHistory] = createSignal(false);
  const [showComments, setShowComments] = createSignal(false);
  const [rowAction, setRowAction] = createSignal<{ kind: RowKind; row: Row; number: number } | null>(null);
  const [rowLinks, setRowLinks] = createSignal<RowLink[]>([]);
  const [transfer, setTransfer] = createSignal(false);
  const [find, setFind] = createSignal<FindState | null>(null);
  const [freezeMenu, setFreezeMenu] = createSignal(false);
  const [cellMenu, setCellMenu] = createSignal<{ x: number; y: number } | null>(null);
  // Row links of removed rows and pages whose cleanup failed, each with what
  // was removed: a retry started by a change of links names it as the
  // removal's own notice did.
  let pendingCleanup: { link: RowLink; what: "rows" | "page" }[] = [];
  let grid: HTMLDivElement | undefined;
  const undo: Workbook[] = [];
  const redo: Workbook[] = [];

  const session = documentSession<Workbook>({
    files: s.files, history: s.history, changes: s.changes, id: props.id,
    parse: parseWorkbook, serialize: serializeWorkbook, reconcile: reconcileWorkbooks,
    current: () => workbook()!, adopt: (w) => setWorkbook(w),
    // A cell being edited holds off reading the File again.
    editing: () => editing() === null,
    unreadable: () => setStatus("unreadable"), gone: () => setStatus("gone"),
    saveFailed: (kind, retry) => setNotice({ text: kind === "gave-up" ? TEXT.gaveUp : TEXT.saveFailed, action: { label: "Retry save", run: retry } }),
    titleFailed: (retry) => setNotice({ text: TEXT.saveFailed, action: { label: "Retry save", run: retry } }),
    // A save ends only a notice about saving: the row links' notice stays
    // until its cleanup is done.
    saved: () => { const n = notice(); if (n && (n.text === TEXT.saveFailed || n.text === TEXT.gaveUp)) setNotice(null); },
    refreshFailed: (retry) => setNotice({ text: TEXT.refreshFailed, action: { label: "Retry refresh", run: () => { setNotice(null); retry(); } } }),
  });
  const { title, setTitle, saveState, saveTitle, flush } = session;

  const page = createMemo(() => {
    const w = workbook();
    return w ? w.pages.find((p) => p.id === w.activePageId) ?? w.pages[0] : null;
  });
  const view = () => {
    const p = page();
    return p ? p.views.find((v) => v.id === p.activeViewId) ?? p.views[0] : null;
  };
  const filters = (): Filter[] => (view()?.filters as Filter[] | undefined) ?? [];
  const computed = createMemo((): ComputeResult | undefined => {
    const p = page();
    if (!p || engine() !== "ready" || !p.columns.some(isFormula)) return undefined;
    try {
      return render.sheetComputeAll({ columns: p.columns, rows: p.rows }, { now: new Date().toISOString() });
    } catch {
      return undefined;
    }
  });
  const valueOf = (row: Row, column: Column): CellResult | CellValue | undefined =>
    isFormula(column) ? computed()?.values[row.id]?.[column.id] ?? null : row.cells[column.id];
  const shown = (row: Row, column: Column) => cellText(valueOf(row, column), column, (n, f) => render.sheetFormatNumber(n, f));
  const visibleRows = createMemo(() => {
    const p = page();
    if (!p) return [];
    const fs = filters().filter((f) => p.columns.some((c) => c.id === f.columnId));
    if (!fs.length) return p.rows;
    return p.rows.filter((r) => fs.every((f) => {
      const c = p.columns.find((x) => x.id === f.columnId)!;
      return passes(f, c, valueOf(r, c), shown(r, c));
    }));
  });
  const writable = () => { const sh = sharing(); return sh.state === "ready" && canEdit(sh.role); };
  const editable = () => status() === "ready" && engine() === "ready" && writable();
  const rowNumbers = createMemo(() => new Map((page()?.rows ?? []).map((r, i) => [r.id, i])));
  const matches = createMemo(() => {
    const f = find();
    const p = page();
    return f && p && view()?.type === "table" ? findMatches(visibleRows(), p.columns, f.query, shown) : [];
  });
  const matchAt = (rowId: string, columnId: string) => matches().some((m) => m.rowId === rowId && m.columnId === columnId);

  // ---- Loading and saving

  async function open() {
    setStatus("loading");
    try {
      await writePending();
      const file = await s.files.open(props.id);
      if (session.closed) return;
      if (!file) return setStatus("not-found");
      if (file.file.trashedAt) return setStatus("gone");
      if (file.file.format !== "sheet") return setStatus("not-found");
      const w = parseWorkbook(file.file.content);
      setTitle(file.file.title);
      if (!w) return setStatus("unreadable");
      setWorkbook(w);
      session.attach(file);
      setStatus("ready");
      void checkSharing(file.catalog);
      void loadEngine();
    } catch (e) {
      if (session.closed) return;
      setStatus(e instanceof Error && e.message === "v2_file_not_found" ? "not-found" : "failed");
    }
  }

  // The role this account holds in the Sheet's share, if it is shared.
  let sharingCheck = 0;
  async function checkSharing(catalog: Rec) {
    const mine = ++sharingCheck;
    setSharing({ state: "checking" });
    try {
      const role = await sheetRole(props.id, catalog, props.runtime.collab as ShareEntries | undefined);
      if (mine === sharingCheck && !session.closed) setSharing({ state: "ready", role });
    } catch (e) {
      if (mine !== sharingCheck || session.closed) return;
      console.warn("[sheets] sharing state unknown", e);
      setSharing({ state: "failed" });
    }
  }
  const recheckSharing = () => {
    const opened = session.saver?.opened;
    if (opened) void checkSharing(opened.catalog);
  };

  async function loadEngine() {
    setEngine("loading");
    if (await initRender()) setEngine("ready");
    else if (!session.closed) setStatus("engine-failed");
  }

  // A changed row is drawn anew: the focus it held goes back to the cursor.
  function show(next: Workbook) {
    const focused = !!grid?.contains(document.activeElement) && !editing();
    setWorkbook(next);
    session.edited();
    if (focused) queueMicrotask(() => grid?.querySelector<HTMLElement>(".sheet-cell[data-cursor]")?.focus());
  }
  // The rows' links to tasks and events, read again when links change.
  async function loadLinks() {
    try {
      const links = await s.links.list({ sourceType: "file", sourceId: props.id });
      if (!session.closed) setRowLinks(links.map((l) => readRowLink(l, props.id)).filter((l): l is RowLink => l !== null));
    } catch {
      // Without them rows show no linked items; deleting one re-checks.
    }
  }
  const linksOf = (rowId: string) => rowLinks().filter((l) => l.pageId === page()?.id && l.rowId === rowId);

  async function createFromRow(r: RowActionResult) {
    const a = rowAction()!;
    const p = page()!;
    const profileId = session.saver?.opened.file.profileId ?? "human";
    const { id, input } = rowLinkInput(props.id, p.id, a.row.id, r.kind, r.fields.sources, profileId);
    const held = await s.links.get(id);
    if (held && !sameRowLink(held, input)) throw new Error(IDENTITY_OCCUPIED);
    if (r.kind === "task") {
      const f = r.fields;
      if (!(await s.tasks.get(input.targetId)))
        await s.tasks.create({ id: input.targetId, title: f.title.trim(), description: f.description, dueDate: f.dueDate, priority: f.priority, profileId });
    } else {
      const f = r.fields;
      const at = (time: string) => new Date(`${f.date}T${time}:00`).toISOString();
      if (!(await s.planning.events.get(input.targetId)))
        await s.planning.events.create({ id: input.targetId, title: f.title.trim(), startTime: at(f.start), endTime: at(f.end), allDay: f.allDay,
          location: f.location || null, description: f.description || null, profileId });
    }
    if (!held) await s.links.createWithId(id, input);
    setRowAction(null);
    await loadLinks();
  }
  // A row setup saved under its name in the workbook; updating one keeps
  // its id and name.
  function saveRowSetup(kind: RowKind, name: string, sources: Record<string, string>, replacing?: RowSetupRecord): RowSetupRecord {
    const w = workbook()!;
    const list = w.rowSetups ?? [];
    if (!replacing && list.some((x) => x.kind === kind && x.name.trim().toLowerCase() === name.trim().toLowerCase()))
      throw new Error(SETUP_NAME_TAKEN);
    const made = render.sheetRowActionTemplateCreate(serializeWorkbook(w), page()!.id, kind, name, sources);
    const id = replacing?.id ?? freshId("setup", list.map((x) => x.id ?? ""));
    const record = { id, ...made };
    change({ ...w, rowSetups: replacing ? list.map((x) => (x.id === replacing.id ? record : x)) : [...list, record] });
    return record;
  }
  function openRowAction(kind: RowKind) {
    const at = cell();
    if (!at || !editable()) return;
    setRowAction({ kind, row: at.row, number: cursor().row + 1 });
  }
  const rowContext = (row: Row, number: number) => ({ columns: page()!.columns, row, number, text: (c: Column) => shown(row, c) });
  const todayKey = () => {
    const d = new Date();
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
  };

  // Every edit goes through here: kept for undo, then saved after the pause.
  function change(next: Workbook, keepRedo = false) {
    const before = workbook();
    if (!before || !editable() || !session.saver) return;
    undo.push(before);
    if (undo.length > UNDO_LIMIT) undo.shift();
    if (!keepRedo) redo.length = 0;
    show(next);
  }
  const changePage = (next: Page) => change(updatePage(workbook()!, next));
  function undoLast() {
    const prev = undo.pop();
    if (!prev || !editable()) return;
    redo.push(workbook()!);
    show(prev);
  }
  function redoLast() {
    const next = redo.pop();
    if (!next) return;
    change(next, true);
  }

  // ---- Cells

  const cell = () => {
    const p = page();
    const { row, col } = cursor();
    const r = visibleRows()[row];
    const c = p?.columns[col];
    return r && c ? { row: r, column: c } : null;
  };
  const moveTo = (row: number, col: number) => {
    const p = page();
    if (!p) return;
    const at = Math.max(0, Math.min(row, visibleRows().length - 1));
    setCursor({ row: at, col: Math.max(0, Math.min(col, p.columns.length - 1)) });
    reveal(at);
    queueMicrotask(() => grid?.querySelector<HTMLElement>(".sheet-cell[data-cursor]")?.focus());
  };
  // Comments on cells (⌘⌥M): the panel opens on the cursor's cell.
  let comments: CommentsPanelApi | undefined;
  let pendingComment: CommentAnchor | null = null;
  function commentOnCell() {
    const at = cell();
    const p = page();
    const anchor: CommentAnchor = at && p ? { kind: "cell", pageId: p.id, rowId: at.row.id, columnId: at.column.id } : { kind: "file" };
    if (showComments() && comments) return comments.compose(anchor);
    pendingComment = anchor;
    setShowComments(true);
  }
  const cellPlace = (a: CommentAnchor) => {
    if (a.kind !== "cell") return null;
    const w = workbook();
    const pg = w?.pages.find((x) => x.id === a.pageId);
    const row = pg ? pg.rows.findIndex((r) => r.id === a.rowId) : -1;
    const col = pg ? pg.columns.findIndex((c) => c.id === a.columnId) : -1;
    return pg && row >= 0 && col >= 0 ? { page: pg, row, col } : null;
  };
  const describeComment = (a: CommentAnchor) => {
    if (a.kind !== "cell") return "Whole sheet";
    const at = cellPlace(a);
    if (!at) return "removed cell";
    const name = `${indexToColLetterLocal(at.col + 1) ?? ""}${at.row + 1}`;
    return (workbook()?.pages.length ?? 0) > 1 ? `${at.page.name} · ${name}` : name;
  };
  function revealComment(a: CommentAnchor) {
    const at = cellPlace(a);
    if (!at) return;
    switchPage(at.page.id);
    const shown = visibleRows().findIndex((r) => r.id === at.page.rows[at.row].id);
    if (shown >= 0) moveTo(shown, at.col);
  }
  function startEdit(initial?: string) {
    const at = cell();
    if (!at || !editable()) return;
    if (isFormula(at.column)) return setColumnDialog({ column: at.column, at: cursor().col });
    if (at.column.type === "checkbox") return commitValue(at.row, at.column, !(at.row.cells[at.column.id] === true));
    setEditing({ text: initial ?? inputText(at.row.cells[at.column.id] as CellValue | undefined, at.column) });
  }
  function commitValue(row: Row, column: Column, value: CellValue) {
    changePage(setCell(page()!, row.id, column.id, value));
  }
  function commitEdit(move: [number, number]) {
    const at = cell();
    const e = editing();
    if (!at || !e) return;
    const parsed = parseInput(e.text, at.column, (t, f) => render.sheetParseTypedNumber(t, f));
    if ("error" in parsed) return setEditing({ ...e, error: parsed.error });
    setEditing(null);
    if (JSON.stringify(parsed.value ?? null) !== JSON.stringify(at.row.cells[at.column.id] ?? null)) commitValue(at.row, at.column, parsed.value);
    moveTo(cursor().row + move[0], cursor().col + move[1]);
  }

  function onGridKey(e: KeyboardEvent) {
    if (editing() || columnDialog() || deleting()) return;
    const mod = e.ctrlKey || e.metaKey;
    const { row, col } = cursor();
    const keys: Record<string, () => void> = {
      ArrowUp: () => moveTo(row - 1, col), ArrowDown: () => moveTo(row + 1, col),
      ArrowLeft: () => moveTo(row, col - 1), ArrowRight: () => moveTo(row, col + 1),
      Home: () => moveTo(row, 0), End: () => moveTo(row, Number.MAX_SAFE_INTEGER),
      Enter: () => startEdit(), F2: () => startEdit(),
      Tab: () => moveTo(row, col + (e.shiftKey ? -1 : 1)),
      " ": () => { const at = cell(); if (at?.column.type === "checkbox") startEdit(); else startEdit(" "); },
      Delete: () => clearCell(), Backspace: () => clearCell(),
    };
    if (mod && e.key.toLowerCase() === "z") {
      e.preventDefault();
      return e.shiftKey ? redoLast() : undoLast();
    }
    if (mod && e.key.toLowerCase() === "y") {
      e.preventDefault();
      return redoLast();
    }
    if (e.key === "ContextMenu" || (e.shiftKey && e.key === "F10")) {
      e.preventDefault();
      const r = grid?.querySelector<HTMLElement>(".sheet-cell[data-cursor]")?.getBoundingClientRect();
      return setCellMenu(r ? { x: r.left + 8, y: r.bottom } : { x: 0, y: 0 });
    }
    if (mod && e.key.toLowerCase() === "c") return void copyCell();
    if (mod && e.key.toLowerCase() === "x") return void cut();
    const run = keys[e.key];
    if (run && !mod) {
      e.preventDefault();
      return run();
    }
    if (!mod && !e.altKey && e.key.length === 1) {
      e.preventDefault();
      startEdit(e.key);
    }
  }
  function clearCell() {
    const at = cell();
    if (!at || !editable() || isFormula(at.column)) return;
    if (at.row.cells[at.column.id] !== undefined) commitValue(at.row, at.column, null);
  }
  // Selected rows copy as tab-separated lines (as a paste reads them),
  // else the cursor's cell.
  async function copyCell() {
    const p = page();
    const at = cell();
    if (!p || !at) return;
    const picked = visibleRows().filter((r) => selectedRows().includes(r.id));
    const text = picked.length
      ? picked.map((r) => p.columns.map((c) => (isFormula(c) ? shown(r, c) : inputText(r.cells[c.id] as CellValue | undefined, c))).join("\t")).join("\n")
      : shown(at.row, at.column);
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // A page without clipboard access copies nothing.
    }
  }
  async function cut() {
    await copyCell();
    const p = page()!;
    const picked = selectedRows();
    if (!picked.length) return clearCell();
    let next = p;
    for (const id of picked) for (const c of p.columns) if (!isFormula(c)) next = setCell(next, id, c.id, null);
    if (next !== p) changePage(next);
  }
  // Pasting text (tab-separated rows of cells) from the cursor on.
  function onPaste(e: ClipboardEvent) {
    if (editing() || !editable()) return;
    const text = e.clipboardData?.getData("text/plain");
    if (!text) return;
    e.preventDefault();
    let p = page()!;
    const lines = text.replace(/\r\n?/g, "\n").replace(/\n$/, "").split("\n");
    const { row, col } = cursor();
    const rows = visibleRows();
    if (row + lines.length > rows.length) p = insertRows(p, p.rows.length, row + lines.length - rows.length);
    const targets = [...rows.slice(row).map((r) => r.id), ...p.rows.slice(page()!.rows.length).map((r) => r.id)];
    lines.forEach((line, i) => line.split("\t").forEach((t, j) => {
      const c = p.columns[col + j];
      if (!c || isFormula(c)) return;
      const parsed = parseInput(t, c, (x, f) => render.sheetParseTypedNumber(x, f));
      if ("value" in parsed) p = setCell(p, targets[i], c.id, parsed.value);
    }));
    changePage(p);
  }

  // ---- Rows, columns, pages

  const rowsToAct = () => (selectedRows().length ? selectedRows() : cell() ? [cell()!.row.id] : []);
  function insertRowsAt(where: "above" | "below") {
    const p = page()!;
    const ids = rowsToAct();
    const indexes = ids.map((id) => p.rows.findIndex((r) => r.id === id)).filter((i) => i >= 0);
    const at = indexes.length ? (where === "above" ? Math.min(...indexes) : Math.max(...indexes) + 1) : p.rows.length;
    changePage(insertRows(p, at, Math.max(1, ids.length)));
  }
  async function removeRows() {
    const ids = rowsToAct();
    if (!ids.length) return;
    const p = page()!;
    let linked: RowLink[];
    try {
      const links = await s.links.list({ sourceType: "file", sourceId: props.id });
      linked = links.map((l) => readRowLink(l, props.id)).filter((l): l is RowLink => l !== null && l.pageId === p.id && ids.includes(l.rowId));
    } catch {
      setNotice({ text: LINK_UNVERIFIED });
      return;
    }
    if (linked.length) {
      const tasks = linked.filter((l) => l.kind === "task").length;
      if (!(await confirmInApp(deleteLinkedRowsText(ids.length, tasks, linked.length - tasks), "Delete"))) return;
    }
    changePage(deleteRows(page()!, ids));
    setSelectedRows([]);
    moveTo(cursor().row, cursor().col);
    await cleanUp(linked, "rows");
  }
  async function removeSheetPage(id: string) {
    const w = workbook()!;
    const p = w.pages.find((x) => x.id === id);
    if (!p || w.pages.length <= 1) return;
    let linked = rowLinks().filter((l) => l.pageId === id);
    try {
      const links = await s.links.list({ sourceType: "file", sourceId: props.id });
      linked = links.map((l) => readRowLink(l, props.id)).filter((l): l is RowLink => l !== null && l.pageId === id);
    } catch {
      // The links read last stand in; what they miss is found on the next read.
    }
    if (linked.length) {
      const rows = new Set(linked.map((l) => l.rowId)).size;
      const tasks = linked.filter((l) => l.kind === "task").length;
      if (!(await confirmInApp(deleteLinkedRowsText(rows, tasks, linked.length - tasks), "Remove page"))) return;
    }
    change(removePage(workbook()!, id));
    await cleanUp(linked, "page");
  }
  // The removed rows' or page's links and items; what could not be cleaned
  // up is kept and tried again when links change (or on Retry).
  async function cleanUp(links: RowLink[], what: "rows" | "page") {
    const failed: RowLink[] = [];
    for (const l of links) {
      try {
        await removeLinked(l);
      } catch {
        failed.push(l);
      }
    }
    const held = pendingCleanup.filter((x) => !links.some((l) => l.linkId === x.link.linkId));
    pendingCleanup = [...held, ...failed.map((link) => ({ link, what }))];
    if (failed.length) setNotice(attentionNotice());
    await loadLinks();
  }
  const attentionNotice = (): Notice => ({
    text: ROW_LINKS_ATTENTION, detail: pendingCleanup.some((x) => x.what === "page") ? PAGE_REMOVED : undefined,
    action: { label: "Retry", run: () => void retryCleanUp() },
  });
  let retrying = false;
  async function retryCleanUp() {
    if (!pendingCleanup.length || retrying || session.closed) return;
    retrying = true;
    const left: typeof pendingCleanup = [];
    try {
      for (const x of pendingCleanup) {
        try {
          await removeLinked(x.link);
        } catch {
          left.push(x);
        }
      }
    } finally {
      retrying = false;
    }
    pendingCleanup = left;
    if (!left.length && notice()?.text === ROW_LINKS_ATTENTION) setNotice(null);
    else if (left.length) setNotice(attentionNotice());
  }
  // The row's link goes; its item too unless another live link holds it.
  async function removeLinked(l: RowLink) {
    const others = (await s.links.list({ targetType: l.kind, targetId: l.targetId })).filter((x) => x.id !== l.linkId);
    if (await s.links.get(l.linkId)) await s.links.delete(l.linkId);
    if (others.length) return;
    if (l.kind === "task") {
      if (await s.tasks.get(l.targetId)) await s.tasks.archive(l.targetId);
    } else if (await s.planning.events.get(l.targetId)) await s.planning.events.archive(l.targetId);
  }
  function saveColumn(column: Omit<Column, "id">) {
    const d = columnDialog();
    if (!d) return;
    let p = page()!;
    // In place of the old one, so a type chosen instead of a formula (or a
    // select's options no longer wanted) really goes.
    if (d.column) p = replaceColumn(p, { ...column, id: d.column.id } as Column);
    else p = insertColumn(p, d.at, column).page;
    // A rename rewrites the formulas that named the column.
    if (d.column && d.column.name !== column.name) p = withRenamedFormulas(p);
    setColumnDialog(null);
    changePage(p);
  }
  function withRenamedFormulas(p: Page): Page {
    if (engine() !== "ready") return p;
    const result = render.sheetComputeAll({ columns: p.columns, rows: [] }, {});
    for (const [id, expression] of Object.entries(result?.expressions ?? {})) {
      const c = p.columns.find((x) => x.id === id);
      if (c && isFormula(c)) p = updateColumn(p, id, { source: { ...c.source, expression } });
    }
    return p;
  }
  const sortBy = (column: Column, direction: "asc" | "desc") => changePage(sortRows(page()!, column.id, direction, (r) => valueOf(r, column)));
  const setFilters = (next: Filter[]) => {
    const p = page()!;
    const v = view();
    if (!v) return;
    changePage({ ...p, views: p.views.map((x) => (x.id === v.id ? { ...x, filters: next } : x)) });
  };
  // ---- Views

  const switchView = (id: string) => {
    const p = page()!;
    if (p.activeViewId === id) return;
    setFind(null);
    change(updatePage(workbook()!, { ...p, activeViewId: id }));
  };
  const setViewSettings = (patch: Record<string, unknown>) => changePage(updateView(page()!, view()!.id, patch));
  const renameView = (id: string, name: string) => {
    const n = name.trim();
    const v = page()!.views.find((x) => x.id === id);
    if (n && v && n !== v.name) changePage(updateView(page()!, id, { name: n }));
  };
  // A board card shows its row in the page's first table view.
  const showRow = (row: Row) => {
    const p = page()!;
    const table = p.views.find((v) => v.type === "table");
    if (!table) return;
    if (p.activeViewId !== table.id) change(updatePage(workbook()!, { ...p, activeViewId: table.id }));
    queueMicrotask(() => {
      const at = visibleRows().findIndex((r) => r.id === row.id);
      if (at >= 0) moveTo(at, 0);
    });
  };

  // ---- Freeze: rows through a row, columns up to a column

  // Memos, so that an edit (a new page) reaches the thousands of rows and
  // cells that read these only when the value itself changes.
  const frozenRows = createMemo(() => Math.min(page()?.frozenRows ?? 0, visibleRows().length));
  const frozenColumns = createMemo(() => Math.min(page()?.frozenColumns ?? 0, page()?.columns.length ?? 0));
  const columnTemplate = createMemo(() => (page() ? gridColumns(page()!, frozenColumns()) : ""));
  const rowMinWidth = createMemo(() => {
    const n = page()?.columns.length ?? 0;
    const f = frozenColumns();
    return `calc(4.5rem + ${f} * var(--sheet-frozen-width) + ${n - f} * 8rem)`;
  });
  const isCursor = createSelector(() => `${cursor().row}:${cursor().col}`);

  // ---- The rows drawn: those in and near the grid's view, and the frozen
  // ones. Rows have one height, so the rows above and below the drawn ones
  // are one empty block each and the scroll bar stays true. Beyond the rows
  // a scroll needs at once, more are drawn in idle time, a few at a time and
  // most of them in the direction of scrolling, so that the next scrolls
  // find their rows drawn and only the browser's own scrolling is left to
  // their frames; rows far behind are let go the same way.
  const OVERSCAN = 12;
  const AHEAD = 48;
  const BEHIND = 24;
  type Span = { start: number; end: number; frozen: number; count: number };
  const sameSpan = (a: Span, b: Span) => a.start === b.start && a.end === b.end && a.frozen === b.frozen && a.count === b.count;
  const [scrollTop, setScrollTop] = createSignal(0);
  const [viewHeight, setViewHeight] = createSignal(800);
  const [pitch, setPitch] = createSignal({ head: 37, row: 33 });
  const needed = createMemo((): Span => {
    const n = visibleRows().length;
    const f = frozenRows();
    const { head, row } = pitch();
    const top = Math.max(0, scrollTop() - head);
    const end = Math.min(n, Math.ceil((top + viewHeight()) / row) + OVERSCAN);
    return { start: Math.min(Math.max(f, Math.floor(top / row) - OVERSCAN), end), end, frozen: f, count: n };
  }, undefined, { equals: sameSpan });
  // The rows drawn in idle time: they count while they join the rows needed.
  const [reach, setReach] = createSignal<{ start: number; end: number } | null>(null);
  const drawn = createMemo((): Span => {
    const need = needed();
    const r = reach();
    if (!r || r.end < need.start || r.start > need.end) return need;
    return { ...need, start: Math.max(need.frozen, Math.min(need.start, r.start)), end: Math.min(need.count, Math.max(need.end, r.end)) };
  }, undefined, { equals: sameSpan });
  let downward = true;
  let lastTop = 0;
  let idle: (() => void) | null = null;
  // One step of at most `n` rows towards the rows wanted drawn; false once
  // they are.
  function stepAhead(n: number): boolean {
    const need = needed();
    const at = drawn();
    const wantStart = Math.max(need.frozen, need.start - (downward ? BEHIND : AHEAD));
    const wantEnd = Math.min(need.count, need.end + (downward ? AHEAD : BEHIND));
    let { start, end } = at;
    if (start < wantStart) start = Math.min(wantStart, start + n * 2);
    else if (end > wantEnd) end = Math.max(wantEnd, end - n * 2);
    else if (downward && end < wantEnd) end = Math.min(wantEnd, end + n);
    else if (start > wantStart) start = Math.max(wantStart, start - n);
    else if (end < wantEnd) end = Math.min(wantEnd, end + n);
    else return false;
    setReach({ start, end });
    return true;
  }
  // As many rows as the idle time holds, by what a row took so far, each
  // step laid out at once (its layout then falls in the idle time too, not
  // in the next frame).
  let msPerRow = 1;
  function drawAhead(deadline?: IdleDeadline) {
    idle = null;
    let more = true;
    do {
      const budget = deadline && !deadline.didTimeout ? deadline.timeRemaining() - 2 : 4;
      const n = Math.max(2, Math.min(AHEAD, Math.floor(budget / msPerRow)));
      const t = performance.now();
      // Letting a row go that holds the focus leaves it on the grid, as a
      // scroll does (see onGridScroll).
      const inGrid = !!grid?.contains(document.activeElement);
      more = stepAhead(n);
      if (inGrid && grid && !grid.contains(document.activeElement)) grid.focus({ preventScroll: true });
      grid?.offsetHeight;
      if (more) msPerRow = Math.max(0.05, 0.5 * msPerRow + 0.5 * ((performance.now() - t) / n));
    } while (more && deadline && !deadline.didTimeout && deadline.timeRemaining() > msPerRow * 4);
    if (more) laterDrawAhead();
  }
  function laterDrawAhead() {
    if (idle) return;
    if (typeof requestIdleCallback === "function") {
      const handle = requestIdleCallback(drawAhead, { timeout: 500 });
      idle = () => cancelIdleCallback(handle);
    } else {
      const handle = setTimeout(() => drawAhead(), 50);
      idle = () => clearTimeout(handle);
    }
  }
  createEffect(on(needed, () => laterDrawAhead()));
  onCleanup(() => idle?.());
  const drawnRows = createMemo(() => {
    const rows = visibleRows();
    const { start, end, frozen } = drawn();
    return frozen ? [...rows.slice(0, frozen), ...rows.slice(start, end)] : rows.slice(start, end);
  });
  const rowIndex = createMemo(() => {
    const m = new Map<string, number>();
    visibleRows().forEach((r, i) => m.set(r.id, i));
    return m;
  });
  // The grid scrolled so that the row at `index` is drawn and in view
  // (below the frozen rows); focusing its cell then scrolls it exactly.
  function reveal(index: number) {
    if (!grid) return;
    const { head, row } = pitch();
    const f = frozenRows();
    if (index >= f) {
      const top = head + index * row;
      const covered = head + f * row;
      if (top - covered < grid.scrollTop) grid.scrollTop = Math.max(0, top - covered);
      else if (top + row > grid.scrollTop + grid.clientHeight) grid.scrollTop = top + row - grid.clientHeight;
    }
    setScrollTop(grid.scrollTop);
  }
  function measure() {
    if (!grid) return;
    setViewHeight(grid.clientHeight || 800);
    const head = grid.querySelector<HTMLElement>(".sheet-head")?.offsetHeight;
    const row = grid.querySelector<HTMLElement>(".sheet-row:not(.sheet-head)")?.offsetHeight;
    if (head && row && (head !== pitch().head || row !== pitch().row)) setPitch({ head, row });
  }
  function attachGrid(el: HTMLDivElement) {
    grid = el;
    setScrollTop(el.scrollTop);
    const seen = new ResizeObserver(() => measure());
    seen.observe(el);
    queueMicrotask(measure);
    onCleanup(() => { seen.disconnect(); if (grid === el) grid = undefined; });
  }
  // A scroll that takes the focused cell out of the drawn rows leaves the
  // focus on the grid, so the keys still reach it; the cell takes it back
  // when it is drawn again.
  function onGridScroll() {
    if (!grid) return;
    if (grid.scrollTop !== lastTop) downward = grid.scrollTop > lastTop;
    lastTop = grid.scrollTop;
    const inGrid = grid.contains(document.activeElement);
    setScrollTop(grid.scrollTop);
    if (inGrid && !grid.contains(document.activeElement)) grid.focus({ preventScroll: true });
    else if (document.activeElement === grid && !editing()) grid.querySelector<HTMLElement>(".sheet-cell[data-cursor]")?.focus({ preventScroll: true });
  }
  function freeze(what: "rows" | "columns", count: number) {
    setFreezeMenu(false);
    const p = page()!;
    const { frozenRows: _r, frozenColumns: _c, ...rest } = p;
    const next: Page = { ...rest } as Page;
    const rows = what === "rows" ? count : p.frozenRows ?? 0;
    const cols = what === "columns" ? count : p.frozenColumns ?? 0;
    if (rows > 0) next.frozenRows = rows;
    if (cols > 0) next.frozenColumns = cols;
    changePage(next);
  }

  // ---- Find and replace

  function openFind(replacing: boolean) {
    if (view()?.type !== "table") return;
    setFind((f) => ({ query: f?.query ?? "", replacement: f?.replacement ?? "", index: f?.index ?? 0, replacing: replacing || !!f?.replacing }));
  }
  function stepFind(by: 1 | -1) {
    const f = find();
    const list = matches();
    if (!f || !list.length) return;
    const index = (Math.min(f.index, list.length - 1) + (f.moved ? by : 0) + list.length) % list.length;
    setFind({ ...f, index, moved: true });
    showMatch(list[index]);
  }
  function showMatch(m: { rowId: string; columnId: string }) {
    const row = visibleRows().findIndex((r) => r.id === m.rowId);
    const col = page()!.columns.findIndex((c) => c.id === m.columnId);
    if (row < 0 || col < 0) return;
    setCursor({ row, col });
    reveal(row);
    grid?.querySelector(`.sheet-row[data-row-id="${CSS.escape(m.rowId)}"] .sheet-cell[data-col="${CSS.escape(m.columnId)}"]`)?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }
  function replaceFound(all: boolean) {
    const f = find();
    const list = matches();
    if (!f || !list.length || !editable()) return;
    const targets = all ? list : [list[Math.min(f.index, list.length - 1)]];
    let p = page()!;
    let changed = 0;
    for (const m of targets) {
      const row = p.rows.find((r) => r.id === m.rowId);
      const column = p.columns.find((c) => c.id === m.columnId);
      if (!row || !column) continue;
      const next = replaceInCell(row.cells[column.id], column, f.query, f.replacement, (t, fm) => render.sheetParseTypedNumber(t, fm));
      if (!next) continue;
      p = setCell(p, row.id, column.id, next.value);
      changed++;
    }
    if (changed) changePage(p);
    setFind({ ...f, moved: false, index: all ? 0 : f.index });
    // The button pressed may go (no matches left): typing stays in the bar.
    queueMicrotask(() => grid?.closest(".sheet-screen")?.querySelector<HTMLInputElement>('.sheet-find input[name="replace"]')?.focus());
    if (!changed) setNotice({ text: targets.length > 1 ? "None of the matches could be replaced." : "This match cannot be replaced." });
    else if (!all) queueMicrotask(() => { const l = matches(); if (l.length) showMatch(l[Math.min(f.index, l.length - 1)]); });
  }

  const switchPage = (id: string) => {
    const w = workbook()!;
    if (w.activePageId === id) return;
    setCursor({ row: 0, col: 0 });
    setSelectedRows([]);
    change({ ...w, activePageId: id });
  };
  const renamePage = (p: Page, name: string) => {
    const n = name.trim();
    if (n && n !== p.name) changePage({ ...p, name: n });
  };

  // ---- The sheet itself

  async function trash() {
    try {
      await flush();
      await s.files.trash(props.id);
      setDeleting(false);
      navigate("/desk?tab=files", { replace: true });
    } catch {
      setDeleting(false);
      setNotice({ text: TEXT.trashFailed });
    }
  }
  async function restoreVersion(snapshot: { id: string }) {
    await flush();
    const again = await s.history.resolve(snapshot.id);
    const w = again.status === "ready" ? parseWorkbook(again.content) : undefined;
    if (!w) throw new Error("This version could not be loaded. Try again.");
    const current = await s.history.readCurrent("file", props.id);
    if (current) await s.history.snapshotBeforeRestore("file", props.id, current);
    const stored = await s.files.open(props.id);
    const saver = session.saver;
    if (!stored || !saver) throw new Error(TEXT.gone);
    const next = await s.history.restore(stored, again, null);
    saver.reopened(next);
    setWorkbook(w);
  }

  onMount(() => {
    void open();
    const offFiles = session.follow();
    const offLinks = s.changes.subscribe((names) => {
      if (names.has("links")) { void loadLinks(); void retryCleanUp(); }
    });
    void loadLinks();
    onCleanup(() => { offFiles(); offLinks(); });
  });
  onCleanup(() => void session.close());

  // One row of the table; `r` its place among the rows shown.
  const rowView = (row: Accessor<Row>) => {
    // A memo: an edit builds the index anew, and the row's cells follow it
    // only when this row moved.
    const r = createMemo(() => rowIndex().get(row().id) ?? 0);
    return (
    <div class="sheet-row" role="row" aria-rowindex={r() + 2} data-row-id={row().id} aria-selected={selectedRows().includes(row().id)}
      classList={{ "sheet-frozen-row": r() < frozenRows(), "sheet-frozen-last": r() === frozenRows() - 1 }}
      style={{ "grid-template-columns": columnTemplate(), ...(r() < frozenRows() ? { "--sheet-frozen-at": r() } : {}) }}>
      <span class="sheet-row-head" role="rowheader">
        <button type="button" class="sheet-row-number" aria-pressed={selectedRows().includes(row().id)} aria-label={`Select row ${r() + 1}`}
          onClick={(e) => setSelectedRows((sel) => e.shiftKey || e.ctrlKey || e.metaKey ? (sel.includes(row().id) ? sel.filter((x) => x !== row().id) : [...sel, row().id]) : sel.length === 1 && sel[0] === row().id ? [] : [row().id])}>
          {r() + 1}
        </button>
        <For each={linksOf(row().id)}>
          {(l) => (
            <button type="button" class="sheet-row-link" data-linked={l.kind} aria-label={openLinkedLabel(l.kind, r() + 1)} title={openLinkedLabel(l.kind, r() + 1)}
              onClick={() => navigate(openLinkedHref(l.kind, l.targetId))}>{l.kind === "task" ? "☑" : "▣"}</button>
          )}
        </For>
      </span>
      <For each={page()!.columns}>
        {(c, col) => {
          const here = () => isCursor(`${r()}:${col()}`);
          const value = () => valueOf(row(), c);
          const text = createMemo(() => shown(row(), c));
          return (
            <div class="sheet-cell" role="gridcell" tabindex={here() ? 0 : -1} data-cursor={here() ? "" : undefined}
              data-col={c.id} data-type={isFormula(c) ? "formula" : c.type ?? "text"}
              classList={{
                "sheet-cell-error": (() => { const v = value(); return typeof v === "object" && v !== null && !Array.isArray(v); })(),
                "sheet-frozen-col": col() < frozenColumns(), "sheet-frozen-edge": col() === frozenColumns() - 1,
                "sheet-match": !!find() && matchAt(row().id, c.id),
              }}
              style={col() < frozenColumns() ? { "--sheet-frozen-col": col() } : undefined}
              onContextMenu={(ev) => { ev.preventDefault(); setCursor({ row: r(), col: col() }); setEditing(null); setCellMenu({ x: ev.clientX, y: ev.clientY }); }}
              onClick={() => { setCursor({ row: r(), col: col() }); setEditing(null); }}
              onDblClick={() => { setCursor({ row: r(), col: col() }); startEdit(); }}>
              <Show when={here() && editing()} fallback={<CellContent row={row()} column={c} text={text()} value={value()}
                onToggle={() => { setCursor({ row: r(), col: col() }); if (editable()) commitValue(row(), c, !(row().cells[c.id] === true)); }} />}>
                {(e) => (
                  <>
                    <input class="sheet-cell-input" aria-label={`${c.name}, row ${r() + 1}`} value={e().text} aria-invalid={!!e().error}
                      ref={(el) => queueMicrotask(() => { el.focus(); el.setSelectionRange(el.value.length, el.value.length); })}
                      onInput={(ev) => setEditing({ text: ev.currentTarget.value })}
                      onKeyDown={(ev) => {
                        ev.stopPropagation();
                        if (ev.key === "Enter") { ev.preventDefault(); commitEdit([ev.shiftKey ? -1 : 1, 0]); }
                        else if (ev.key === "Tab") { ev.preventDefault(); commitEdit([0, ev.shiftKey ? -1 : 1]); }
                        else if (ev.key === "Escape") { ev.preventDefault(); setEditing(null); moveTo(r(), col()); }
                      }}
                      onBlur={() => { if (untrack(editing)) commitEdit([0, 0]); }} />
                    <Show when={e().error}>{(m) => <span class="sheet-cell-message" role="alert">{m()}</span>}</Show>
                  </>
                )}
              </Show>
            </div>
          );
        }}
      </For>
    </div>
    );
  };

  // Row views kept for reuse: a row scrolled out of the drawn ones hands its
  // view to a row scrolled in, which then changes its texts and attributes
  // in place instead of building and tearing down a row of cells; a row
  // that stays (an edited one too) keeps its view, so an edit redraws only
  // the cells whose text changed. A few spare views are kept for the next
  // scroll; the rest are let go.
  const SPARE_ROWS = 48;
  const owner = getOwner();
  type RowViewKept = { node: JSX.Element; set: (r: Row) => void; dispose: () => void };
  let keptRows = new Map<string, RowViewKept>();
  const spareRows: RowViewKept[] = [];
  const newRowView = (first: Row): RowViewKept => createRoot((dispose) => {
    const [row, setRow] = createSignal(first);
    return { node: rowView(row), set: (r: Row) => setRow(() => r), dispose };
  }, owner);
  const scrolledRowViews = createMemo(() => {
    const rows = drawnRows().slice(drawn().frozen);
    return untrack(() => {
      const next = new Map<string, RowViewKept>();
      const views = rows.map((r) => {
        const k = next.has(r.id) ? undefined : keptRows.get(r.id);
        if (k) { keptRows.delete(r.id); next.set(r.id, k); }
        return k;
      });
      spareRows.push(...keptRows.values());
      // Ids are a page's own, so each row has one view; a second row of one
      // id (a damaged page) still gets a view of its own.
      let twin = 0;
      const nodes = rows.map((r, i) => {
        let v = views[i];
        if (!v) {
          v = spareRows.pop() ?? newRowView(r);
          next.set(next.has(r.id) ? `${r.id}\u0000${twin++}` : r.id, v);
        }
        v.set(r);
        return v.node;
      });
      while (spareRows.length > SPARE_ROWS) spareRows.pop()!.dispose();
      keptRows = next;
      return nodes;
    });
  });
  onCleanup(() => { for (const v of [...keptRows.values(), ...spareRows]) v.dispose(); });

  const deleteText = () => deleteSheetText(title() || "Untitled Sheet", workbook()!);

  return (
    <section class="sheet-screen" data-view="Sheet" data-sheet-id={props.id} data-save-state={saveState()} data-engine={engine()}
      data-sharing={sharing().state} data-editable={editable() ? "true" : "false"}
      data-sheet-view={view()?.type}
      onKeyDown={(e) => {
        const mod = e.ctrlKey || e.metaKey;
        if (isCommentShortcut(e) && status() === "ready" && !editing()) { e.preventDefault(); return commentOnCell(); }
        if (e.key === "Escape" && find() && !editing() && !e.defaultPrevented) { setFind(null); return moveTo(cursor().row, cursor().col); }
        if (!mod || e.altKey || status() !== "ready" || editing()) return;
        const k = e.key.toLowerCase();
        if (k === "f" || k === "h") { e.preventDefault(); openFind(k === "h"); }
      }}>
      <Show when={status() === "loading"}><p class="sheet-state" aria-live="polite">Opening sheet…</p></Show>
      <Show when={status() === "not-found"}><p role="alert" class="sheet-state">{TEXT.notFound}</p></Show>
      <Show when={status() === "gone"}><p role="alert" class="sheet-state">{TEXT.gone}</p></Show>
      <Show when={status() === "unreadable"}><p role="alert" class="sheet-state">{TEXT.unreadable}</p></Show>
      <Show when={status() === "failed"}>
        <p role="alert" class="sheet-state">{TEXT.openFailed} <button type="button" onClick={() => void open()}>Retry</button></p>
      </Show>
      <Show when={status() === "engine-failed"}>
        <p role="alert" class="sheet-state">{TEXT.engineFailed} <button type="button" onClick={() => { setStatus("ready"); void loadEngine(); }}>Retry</button></p>
      </Show>
      <Show when={status() === "ready" && workbook() && page()}>
        <header class="sheet-header">
          <input class="sheet-title" aria-label="Title" value={title()} placeholder="Untitled Sheet" readOnly={!writable()}
            onChange={(e) => void saveTitle(e.currentTarget.value)} onKeyDown={(e) => { if (e.key === "Enter") e.currentTarget.blur(); }} />
          <Show when={(() => { const sh = sharing(); return sh.state === "ready" && sh.role !== "owner" ? sh.role : null; })()}>
            {(role) => <span class="sheet-role" data-role={role()}>{ROLE_LABEL[role()]}</span>}
          </Show>
          <span class="sheet-save" aria-live="polite">{{ saved: "Saved", pending: "Edited", saving: "Saving…", failed: "Not saved" }[saveState()]}</span>
          <button type="button" disabled={engine() !== "ready"} onClick={() => setTransfer(true)}>Import / Export…</button>
          <button type="button" aria-pressed={showComments()} onClick={() => setShowComments(!showComments())}
            title="Comment on the cell (Ctrl+Alt+M)" aria-keyshortcuts="Control+Alt+M Meta+Alt+M">Comments</button>
          <button type="button" aria-pressed={showHistory()} onClick={() => setShowHistory(!showHistory())}>Version history</button>
          <button type="button" class="danger" onClick={() => setDeleting(true)}>Delete sheet</button>
        </header>
        <Show when={engine() === "loading"}><p class="sheet-engine" role="status">{TEXT.engineLoading}</p></Show>
        <Show when={sharing().state === "failed"}>
          <p class="sheet-paused" role="alert">{TEXT.sharingFailed} <button type="button" onClick={recheckSharing}>Retry</button></p>
        </Show>
        <div class="sheet-toolbar" role="toolbar" aria-label="Sheet">
          <button type="button" disabled={!editable()} onClick={() => insertRowsAt("above")}>Insert row above</button>
          <button type="button" disabled={!editable()} onClick={() => insertRowsAt("below")}>Insert row below</button>
          <button type="button" disabled={!editable()} onClick={() => changePage(duplicateRows(page()!, rowsToAct()))}>Duplicate row</button>
          <button type="button" disabled={!editable()} onClick={() => void removeRows()}>Delete row</button>
          <button type="button" disabled={!editable()} onClick={() => openRowAction("task")}>Make task</button>
          <button type="button" disabled={!editable()} onClick={() => openRowAction("event")}>Make event</button>
          <button type="button" disabled={!editable()} onClick={() => setColumnDialog({ column: null, at: page()!.columns.length })}>Add column</button>
          <button type="button" disabled={!editable()} onClick={undoLast} title="Undo (Ctrl+Z)">Undo</button>
          <button type="button" disabled={!editable()} onClick={redoLast} title="Redo (Ctrl+Shift+Z)">Redo</button>
          <button type="button" disabled={!editable()} onClick={() => setFilters([...filters(), { columnId: page()!.columns[0]?.id ?? "", op: operatorsFor(page()!.columns[0] ?? { id: "", name: "" })[0], value: "" }])}>Add filter</button>
          <Show when={view()?.type === "table"}>
            <span class="sheet-menu-anchor">
              <button type="button" aria-haspopup="menu" aria-expanded={freezeMenu()} disabled={!editable()} onClick={() => setFreezeMenu(!freezeMenu())}>Freeze</button>
              <Show when={freezeMenu()}>
                <FreezeMenu rowNumber={cursor().row + 1} column={cell()?.column.name ?? ""} columnNumber={cursor().col + 1}
                  frozenRows={page()!.frozenRows ?? 0} frozenColumns={page()!.frozenColumns ?? 0} onFreeze={freeze} onClose={() => setFreezeMenu(false)} />
              </Show>
            </span>
            <button type="button" onClick={() => openFind(false)} title="Find (Ctrl+F)">Find</button>
          </Show>
        </div>
        <ViewTabs page={page()!} disabled={!editable()} onSwitch={switchView} onRename={renameView}
          onAdd={(type) => changePage(addView(page()!, type))} onRemove={(id) => changePage(removeView(page()!, id))} />
        <FilterBar page={page()!} filters={filters()} onChange={setFilters} disabled={!editable()} />
        <Show when={find() && view()?.type === "table"}>
          <FindBar state={find()!} count={matches().length} canReplace={editable()} onChange={(f) => setFind(f)} onStep={stepFind}
            onReplace={replaceFound} onClose={() => { setFind(null); moveTo(cursor().row, cursor().col); }} />
        </Show>
        <div class="sheet-body">
          <Show when={view()?.type === "chart"}>
            <ChartView view={view()!} columns={page()!.columns} rows={visibleRows()} value={valueOf} text={shown}
              format={(n, c) => render.sheetFormatNumber(n, c.format ?? null)} disabled={!editable()} onChange={setViewSettings} />
          </Show>
          <Show when={view()?.type === "board"}>
            <BoardView view={view()!} columns={page()!.columns} rows={visibleRows()} text={shown} disabled={!editable()} onChange={setViewSettings}
              number={(r) => (rowNumbers().get(r.id) ?? 0) + 1} onOpen={showRow} />
          </Show>
          <Show when={view()?.type !== "chart" && view()?.type !== "board"}>
          <div class="sheet-grid" ref={attachGrid} role="grid" tabindex={-1} aria-label={page()!.name} aria-rowcount={visibleRows().length + 1}
            aria-colcount={page()!.columns.length} onKeyDown={onGridKey} onPaste={onPaste} onScroll={onGridScroll}
            style={{ "--sheet-frozen-cols": frozenColumns(), "--sheet-row-min": rowMinWidth() }}>
            <div class="sheet-row sheet-head" role="row" style={{ "grid-template-columns": columnTemplate() }}>
              <span class="sheet-corner" role="columnheader" aria-label="Row" />
              <For each={page()!.columns}>
                {(c, i) => (
                  <ColumnHeader column={c} disabled={!editable()} frozen={i() < frozenColumns() ? i() : undefined}
                    error={computed()?.errors[c.id]?.message}
                    onEdit={() => setColumnDialog({ column: c, at: i() })}
                    onInsert={(side) => setColumnDialog({ column: null, at: i() + (side === "right" ? 1 : 0) })}
                    onSort={(d) => sortBy(c, d)}
                    onDelete={() => changePage(deleteColumn(page()!, c.id))} />
                )}
              </For>
            </div>
            <For each={drawnRows().slice(0, drawn().frozen)}>{(row) => rowView(() => row)}</For>
            <div class="sheet-rows-skipped" aria-hidden="true" style={{ height: `${(drawn().start - drawn().frozen) * pitch().row}px` }} />
            {scrolledRowViews()}
            <div class="sheet-rows-skipped" aria-hidden="true" style={{ height: `${(drawn().count - drawn().end) * pitch().row}px` }} />
            <Show when={visibleRows().length === 0}>
              <p class="sheet-empty">{page()!.rows.length ? "No rows match the filters." : "This page has no rows yet."}</p>
            </Show>
          </div>
          </Show>
          <Show when={showComments() || showHistory()}>
            <aside class="sheet-side">
              <Show when={showComments()}>
                <CommentsPanel class="sheet-panel" fileId={props.id} comments={s.comments} changes={s.changes} target={() => ({ kind: "file" })}
                  describe={describeComment} reveal={revealComment}
                  ref={(api) => { comments = api; if (pendingComment) { api.compose(pendingComment); pendingComment = null; } }} />
              </Show>
              <Show when={showHistory()}>
              <HistoryPanel class="sheet-panel" fileId={props.id} history={s.history} changes={s.changes}
                current={() => workbookLines(serializeWorkbook(workbook()!))} asLines={workbookLines} restore={restoreVersion} />
              </Show>
            </aside>
          </Show>
        </div>
        <nav class="sheet-pages" aria-label="Pages">
          <For each={workbook()!.pages}>
            {(p) => (
              <span class="sheet-page-tab" data-page-id={p.id}>
                <button type="button" aria-current={p.id === page()!.id ? "page" : undefined} onClick={() => switchPage(p.id)}
                  onDblClick={(e) => {
                    const el = e.currentTarget;
                    el.contentEditable = "true";
                    el.focus();
                    el.onblur = () => { el.contentEditable = "false"; renamePage(p, el.textContent ?? ""); el.textContent = p.name; };
                    el.onkeydown = (k) => { if (k.key === "Enter") { k.preventDefault(); el.blur(); } };
                  }}>{p.name}</button>
                <Show when={workbook()!.pages.length > 1 && p.id === page()!.id && editable()}>
                  <button type="button" class="sheet-page-remove" aria-label={`Remove page ${p.name}`} onClick={() => void removeSheetPage(p.id)}>×</button>
                </Show>
              </span>
            )}
          </For>
          <button type="button" disabled={!editable()} aria-label="Add page" onClick={() => change(addPage(workbook()!))}>+</button>
          <span class="sheet-status" data-status>{statusLine(page()!.rows.length, page()!.columns.length)}</span>
        </nav>
      </Show>
      <Show when={cellMenu()}>
        {(at) => (
          <CellMenu x={at().x} y={at().y} disabled={!editable()} rowNumber={cursor().row + 1} column={cell()?.column.name ?? ""}
            onClose={() => { setCellMenu(null); moveTo(cursor().row, cursor().col); }}
            actions={{
              cut: () => void cut(), copy: () => void copyCell(), clear: clearCell,
              above: () => insertRowsAt("above"), below: () => insertRowsAt("below"), remove: () => void removeRows(),
              freezeRows: () => freeze("rows", cursor().row + 1), freezeColumns: () => freeze("columns", cursor().col + 1),
            }} />
        )}
      </Show>
      <Show when={columnDialog()}>
        {(d) => <ColumnDialog column={d().column} columns={page()!.columns} onSave={saveColumn} onClose={() => setColumnDialog(null)} />}
      </Show>
      <Show when={transfer() && workbook()}>
        <TransferDialog title={title()} workbook={workbook()!} canEdit={editable()} onClose={() => setTransfer(false)}
          createSheet={async (name, content) => { await s.files.create({ title: name, content, format: "sheet" }); }}
          addPages={(content) => { const w = parseWorkbook(content); if (w) change(w); }} />
      </Show>
      <Show when={rowAction()}>
        {(a) => (
          <RowActionDialog kind={a().kind} number={a().number} columns={page()!.columns}
            task={(chosen) => suggestTask(rowContext(a().row, a().number), chosen)} event={(chosen) => suggestEvent(rowContext(a().row, a().number), todayKey(), chosen)}
            setups={(workbook()!.rowSetups ?? []).filter((x) => x.kind === a().kind)}
            applySetup={(setup) => render.sheetRowActionTemplateApply(serializeWorkbook(workbook()!), page()!.id, setup)}
            saveSetup={async (name, sources, replacing) => saveRowSetup(a().kind, name, sources, replacing)}
            onCreate={createFromRow} onClose={() => setRowAction(null)} />
        )}
      </Show>
      <Show when={deleting() && workbook()}>
        <div class="workspace-overlay sheet-dialog-backdrop" onKeyDown={(e) => { if (e.key === "Escape") setDeleting(false); }}>
          <div class="sheet-dialog" role="alertdialog" aria-modal="true" aria-labelledby="sheet-delete-title" aria-describedby="sheet-delete-text">
            <h2 id="sheet-delete-title">{deleteText().title}</h2>
            <p id="sheet-delete-text">{deleteText().message}</p>
            <div class="sheet-dialog-actions">
              <button type="button" ref={(el) => queueMicrotask(() => el.focus())} onClick={() => setDeleting(false)}>Cancel</button>
              <button type="button" class="danger" onClick={() => void trash()}>Delete</button>
            </div>
          </div>
        </div>
      </Show>
      <Show when={notice()}>
        {(n) => (
          <div class="app-notice" role="alert">
            <span>{n().text}</span>
            <Show when={n().detail}>{(d) => <small data-notice-detail>{d()}</small>}</Show>
            <Show when={n().action}>{(a) => <button type="button" onClick={() => a().run()}>{a().label}</button>}</Show>
            <button type="button" aria-label="Dismiss" onClick={() => setNotice(null)}>×</button>
          </div>
        )}
      </Show>
    </section>
  );
}

// Frozen columns have a fixed width, so each knows how far from the left
// edge it sticks.
const gridColumns = (p: Page, frozen = 0) =>
  `4.5rem ${frozen ? `repeat(${frozen}, var(--sheet-frozen-width)) ` : ""}${p.columns.length > frozen ? `repeat(${p.columns.length - frozen}, minmax(8rem, 1fr))` : ""}`;

function ViewTabs(props: {
  page: Page;
  disabled: boolean;
  onSwitch: (id: string) => void;
  onRename: (id: string, name: string) => void;
  onAdd: (type: "table" | "chart" | "board") => void;
  onRemove: (id: string) => void;
}) {
  const [menu, setMenu] = createSignal(false);
  const icon = (type: string) => (type === "chart" ? "▥" : type === "board" ? "▦" : "▤");
  return (
    <nav class="sheet-views" aria-label="Views">
      <For each={props.page.views}>
        {(v) => (
          <span class="sheet-view-tab" data-view-type={v.type}>
            <button type="button" aria-current={v.id === props.page.activeViewId ? "page" : undefined} onClick={() => props.onSwitch(v.id)}
              title="Double-click to rename"
              onDblClick={(e) => {
                if (props.disabled) return;
                const el = e.currentTarget.querySelector<HTMLElement>("span")!;
                el.contentEditable = "true";
                el.focus();
                el.onblur = () => { el.contentEditable = "false"; props.onRename(v.id, el.textContent ?? ""); el.textContent = v.name; };
                el.onkeydown = (k) => { if (k.key === "Enter") { k.preventDefault(); el.blur(); } };
              }}><i aria-hidden="true">{icon(v.type)}</i> <span>{v.name}</span></button>
            <Show when={props.page.views.length > 1 && v.id === props.page.activeViewId && !props.disabled}>
              <button type="button" class="sheet-page-remove" aria-label={`Remove view ${v.name}`} onClick={() => props.onRemove(v.id)}>×</button>
            </Show>
          </span>
        )}
      </For>
      <span class="sheet-menu-anchor">
        <button type="button" aria-haspopup="menu" aria-expanded={menu()} disabled={props.disabled} onClick={() => setMenu(!menu())}>Add view</button>
        <Show when={menu()}>
          <div class="sheet-menu" role="menu" ref={(el) => queueMicrotask(() => el.querySelector("button")?.focus())}
            onKeyDown={(e) => { if (e.key === "Escape") setMenu(false); }}>
            <button type="button" role="menuitem" data-add-view="table" onClick={() => { setMenu(false); props.onAdd("table"); }}>Table</button>
            <button type="button" role="menuitem" data-add-view="chart" onClick={() => { setMenu(false); props.onAdd("chart"); }}>Chart</button>
            <button type="button" role="menuitem" data-add-view="board" onClick={() => { setMenu(false); props.onAdd("board"); }}>Board</button>
          </div>
        </Show>
      </span>
    </nav>
  );
}

function FreezeMenu(props: {
  rowNumber: number;
  column: string;
  columnNumber: number;
  frozenRows: number;
  frozenColumns: number;
  onFreeze: (what: "rows" | "columns", count: number) => void;
  onClose: () => void;
}) {
  return (
    <div class="sheet-menu" role="menu" ref={(el) => queueMicrotask(() => el.querySelector("button")?.focus())}
      onKeyDown={(e) => { if (e.key === "Escape") props.onClose(); }}>
      <button type="button" role="menuitem" data-freeze="rows" onClick={() => props.onFreeze("rows", props.rowNumber)}>Freeze rows through row {props.rowNumber}</button>
      <Show when={props.column}>
        <button type="button" role="menuitem" data-freeze="columns" onClick={() => props.onFreeze("columns", props.columnNumber)}>Freeze columns up to {props.column}</button>
      </Show>
      <Show when={props.frozenRows}><button type="button" role="menuitem" onClick={() => props.onFreeze("rows", 0)}>Unfreeze rows</button></Show>
      <Show when={props.frozenColumns}><button type="button" role="menuitem" onClick={() => props.onFreeze("columns", 0)}>Unfreeze columns</button></Show>
    </div>
  );
}

function CellMenu(props: {
  x: number;
  y: number;
  disabled: boolean;
  rowNumber: number;
  column: string;
  onClose: () => void;
  actions: Record<"cut" | "copy" | "clear" | "above" | "below" | "remove" | "freezeRows" | "freezeColumns", () => void>;
}) {
  const item = (label: string, run: () => void, keys?: string, editing = true) => (
    <button type="button" role="menuitem" disabled={editing && props.disabled} onClick={() => { props.onClose(); run(); }}>
      <span>{label}</span><Show when={keys}><kbd>{keys}</kbd></Show>
    </button>
  );
  return (
    <div class="workspace-overlay sheet-menu-backdrop" onClick={() => props.onClose()} onContextMenu={(e) => { e.preventDefault(); props.onClose(); }}>
      <div class="sheet-menu sheet-cell-menu" role="menu" aria-label="Cell" style={{ left: `${props.x}px`, top: `${props.y}px` }}
        ref={(el) => queueMicrotask(() => el.querySelector("button")?.focus())} onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key === "Escape") { e.preventDefault(); props.onClose(); }
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            const items = [...e.currentTarget.querySelectorAll<HTMLButtonElement>("button:not(:disabled)")];
            const at = items.indexOf(document.activeElement as HTMLButtonElement);
            items[(at + (e.key === "ArrowDown" ? 1 : items.length - 1)) % items.length]?.focus();
          }
        }}>
        {item("Cut", props.actions.cut, "Ctrl+X")}
        {item("Copy", props.actions.copy, "Ctrl+C", false)}
        {item("Clear", props.actions.clear, "Delete")}
        <hr />
        {item("Insert row above", props.actions.above)}
        {item("Insert row below", props.actions.below)}
        {item("Delete row", props.actions.remove)}
        <hr />
        {item(`Freeze rows through row ${props.rowNumber}`, props.actions.freezeRows)}
        <Show when={props.column}>{item(`Freeze columns up to ${props.column}`, props.actions.freezeColumns)}</Show>
      </div>
    </div>
  );
}

// What a cell shows: a checkbox, a link or its text. One memo picks the
// kind (a table draws hundreds of these as it scrolls); the text and the
// box's state follow the value without drawing the cell anew.
function CellContent(props: { row: Row; column: Column; text: string; value: unknown; onToggle: () => void }) {
  const kind = createMemo(() => {
    const c = props.column;
    if (c.type === "checkbox" && !isFormula(c)) return "check";
    return (c.type === "url" || c.type === "text" || !c.type) && isWebLink(props.text) ? "link" : "text";
  });
  return (
    <>{(() => {
      const k = kind();
      if (k === "check") return <input type="checkbox" tabindex={-1} aria-label={props.column.name} checked={props.value === true} onClick={(e) => { e.preventDefault(); props.onToggle(); }} />;
      if (k === "link") return <a href={props.text.trim()} target="_blank" rel="noopener noreferrer">{props.text}</a>;
      return <span class="sheet-text">{props.text}</span>;
    })()}</>
  );
}

function ColumnHeader(props: {
  column: Column;
  disabled: boolean;
  frozen?: number;
  error?: string;
  onEdit: () => void;
  onInsert: (side: "left" | "right") => void;
  onSort: (d: "asc" | "desc") => void;
  onDelete: () => void;
}) {
  const [menu, setMenu] = createSignal(false);
  const act = (f: () => void) => () => { setMenu(false); f(); };
  return (
    <div class="sheet-col-head" role="columnheader" data-col={props.column.id} classList={{ "sheet-frozen-col": props.frozen !== undefined }}
      style={props.frozen !== undefined ? { "--sheet-frozen-col": props.frozen } : undefined}>
      <button type="button" class="sheet-col-name" aria-haspopup="menu" aria-expanded={menu()} disabled={props.disabled} onClick={() => setMenu(!menu())}
        title={isFormula(props.column) ? props.column.source.expression : undefined}>
        <span>{props.column.name}</span>
        <Show when={isFormula(props.column)}><small class="sheet-col-kind">ƒ</small></Show>
      </button>
      <Show when={props.error}>{(e) => <span class="sheet-col-error" role="img" aria-label={e()} title={e()}>!</span>}</Show>
      <Show when={menu()}>
        <div class="sheet-menu" role="menu" onKeyDown={(e) => { if (e.key === "Escape") setMenu(false); }}>
          <button type="button" role="menuitem" onClick={act(props.onEdit)}>Edit column…</button>
          <button type="button" role="menuitem" onClick={act(() => props.onInsert("left"))}>Insert column left</button>
          <button type="button" role="menuitem" onClick={act(() => props.onInsert("right"))}>Insert column right</button>
          <button type="button" role="menuitem" onClick={act(() => props.onSort("asc"))}>Sort ascending</button>
          <button type="button" role="menuitem" onClick={act(() => props.onSort("desc"))}>Sort descending</button>
          <button type="button" role="menuitem" class="danger" onClick={act(props.onDelete)}>Delete column</button>
        </div>
      </Show>
    </div>
  );
}

function FilterBar(props: { page: Page; filters: Filter[]; disabled: boolean; onChange: (f: Filter[]) => void }) {
  const set = (i: number, patch: Partial<Filter>) => props.onChange(props.filters.map((f, j) => (j === i ? { ...f, ...patch } : f)));
  return (
    <Show when={props.filters.length}>
      <div class="sheet-filters" role="group" aria-label="Filters">
        <For each={props.filters}>
          {(f, i) => {
            const column = () => props.page.columns.find((c) => c.id === f.columnId) ?? props.page.columns[0];
            return (
              <div class="sheet-filter">
                <select aria-label="Column" disabled={props.disabled} value={f.columnId}
                  onChange={(e) => {
                    const c = props.page.columns.find((x) => x.id === e.currentTarget.value)!;
                    set(i(), { columnId: c.id, op: operatorsFor(c)[0], value: c.type === "checkbox" ? CHECKED : "" });
                  }}>
                  <For each={props.page.columns}>{(c) => <option value={c.id}>{c.name}</option>}</For>
                </select>
                <select aria-label="Operator" disabled={props.disabled} value={f.op} onChange={(e) => set(i(), { op: e.currentTarget.value })}>
                  <For each={column() ? operatorsFor(column()!) : []}>{(op) => <option value={op}>{op}</option>}</For>
                </select>
                <Show when={takesValue(f.op)}>
                  <Show when={column()?.type === "checkbox"} fallback={
                    <input aria-label="Value" disabled={props.disabled} value={f.value} onChange={(e) => set(i(), { value: e.currentTarget.value })} />
                  }>
                    <select aria-label="Value" disabled={props.disabled} value={f.value || CHECKED} onChange={(e) => set(i(), { value: e.currentTarget.value })}>
                      <option value={CHECKED}>{CHECKED}</option>
                      <option value={UNCHECKED}>{UNCHECKED}</option>
                    </select>
                  </Show>
                </Show>
                <button type="button" aria-label="Remove filter" disabled={props.disabled} onClick={() => props.onChange(props.filters.filter((_, j) => j !== i()))}>×</button>
              </div>
            );
          }}
        </For>
      </div>
    </Show>
  );
}
