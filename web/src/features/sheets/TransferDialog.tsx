// "Import / Export…": the workbook out as an Excel workbook or the active
// page as CSV, formulas resolved or kept; a .csv or .xlsx file in as a new
// Sheet or as pages of this one. The size limit is checked before a byte
// is read.
import { Show, createSignal } from "solid-js";
import { render } from "../../core/render";
import { saveFile } from "../../platform/files";
import { exportFileName, type Workbook } from "./model";

export const IMPORT_LIMIT = 50 * 1024 * 1024;
export const TEXT = {
  wrongType: "Choose a .csv or .xlsx file.",
  tooLarge: "Spreadsheet input is larger than the 50 MiB import limit.",
  imported: "Sheet imported",
  pagesAdded: "Pages added",
  noExcel: "Excel workbooks cannot be read or written by this version's spreadsheet engine.",
} as const;

export const importedName = (fileName: string) => fileName.replace(/\.(csv|xlsx)$/i, "").trim() || "Imported Sheet";
export const pagesAddedText = (n: number, title: string) => `${n} worksheet${n === 1 ? "" : "s"} added to ${title || "this Sheet"}.`;

// The file's type by its name, or the refusal: checked before reading.
export function checkImport(file: { name: string; size: number }): { kind: "csv" | "xlsx" } | { error: string } {
  const m = /\.(csv|xlsx)$/i.exec(file.name);
  if (!m) return { error: TEXT.wrongType };
  if (file.size > IMPORT_LIMIT) return { error: TEXT.tooLarge };
  return { kind: m[1].toLowerCase() as "csv" | "xlsx" };
}

export function TransferDialog(props: {
  title: string;
  workbook: Workbook;
  canEdit: boolean;
  // A new Sheet of this content, named as given; answers nothing.
  createSheet: (name: string, content: string) => Promise<void>;
  // This Sheet becomes the workbook with the imported pages.
  addPages: (content: string) => void;
  onClose: () => void;
}) {
  const [format, setFormat] = createSignal<"xlsx" | "csv">(render.supports("sheetToXlsx") ? "xlsx" : "csv");
  const [policy, setPolicy] = createSignal<"values" | "formulas">("values");
  const [destination, setDestination] = createSignal<"new" | "append">("new");
  const [message, setMessage] = createSignal<{ title?: string; text: string; error?: boolean } | null>(null);
  const [busy, setBusy] = createSignal(false);
  let picker!: HTMLInputElement;
  const excel = () => render.supports("sheetToXlsx");
  const name = () => exportFileName(props.title, format());

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setMessage(null);
    try {
      await work();
    } catch (e) {
      setMessage({ text: e instanceof Error ? e.message : String(e), error: true });
    } finally {
      setBusy(false);
    }
  };
  const exportNow = () => run(async () => {
    const content = JSON.stringify(props.workbook);
    if (format() === "csv") {
      const csv = render.sheetToCsv(content, props.workbook.activePageId, policy());
      await saveFile(new Blob([csv], { type: "text/csv" }), name());
    } else {
      const bytes = render.sheetToXlsx(content, policy());
      await saveFile({ bytes: new Uint8Array(bytes), mimeType: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" }, name());
    }
    setMessage({ text: `Exported ${name()}.` });
  });
  const importNow = (file: File) => run(async () => {
    const checked = checkImport(file);
    if ("error" in checked) throw new Error(checked.error);
    if (checked.kind === "xlsx" && !render.supports("sheetXlsxImportPlan")) throw new Error(TEXT.noExcel);
    const bytes = new Uint8Array(await file.arrayBuffer());
    const sheetName = importedName(file.name);
    const plan = checked.kind === "csv" ? render.sheetCsvImportPlan(bytes, sheetName) : render.sheetXlsxImportPlan(bytes);
    const count = (JSON.parse(plan) as { sheets: unknown[] }).sheets.length;
    if (destination() === "new") {
      await props.createSheet(sheetName, render.sheetImportPlanToContent(plan));
      setMessage({ title: TEXT.imported, text: `${sheetName} was created as a new Sheet.` });
    } else {
      props.addPages(render.sheetImportPlanIntoContent(JSON.stringify(props.workbook), plan));
      setMessage({ title: TEXT.pagesAdded, text: pagesAddedText(count, props.title) });
    }
  });

  return (
    <div class="workspace-overlay sheet-dialog-backdrop" onKeyDown={(e) => { if (e.key === "Escape") { e.stopPropagation(); props.onClose(); } }}>
      <div class="sheet-dialog sheet-transfer" role="dialog" aria-modal="true" aria-labelledby="sheet-transfer-title">
        <h2 id="sheet-transfer-title">Import / Export</h2>
        <fieldset>
          <legend>Export</legend>
          <label class="sheet-choice">
            <input type="radio" name="export-format" value="xlsx" checked={format() === "xlsx"} disabled={!excel()} onChange={() => setFormat("xlsx")} />
            <span><strong>Excel workbook</strong> <small>{excel() ? "Every page becomes a worksheet." : TEXT.noExcel}</small></span>
          </label>
          <label class="sheet-choice">
            <input type="radio" name="export-format" value="csv" checked={format() === "csv"} onChange={() => setFormat("csv")} />
            <span><strong>CSV</strong> <small>Exports the active page only.</small></span>
          </label>
          <label class="sheet-choice">
            <input type="radio" name="export-policy" value="values" checked={policy() === "values"} onChange={() => setPolicy("values")} />
            <span><strong>Resolved values</strong> <small>Portable output with the values visible now.</small></span>
          </label>
          <label class="sheet-choice">
            <input type="radio" name="export-policy" value="formulas" checked={policy() === "formulas"} onChange={() => setPolicy("formulas")} />
            <span><strong>Keep compatible formulas</strong> <small>Preserves safe Excel-compatible formulas; unsupported formulas become their resolved values.</small></span>
          </label>
          <div class="sheet-dialog-actions">
            <span class="sheet-file-name" data-export-name>{name()}</span>
            <button type="button" class="primary" disabled={busy()} onClick={() => void exportNow()}>Export</button>
          </div>
        </fieldset>
        <fieldset>
          <legend>Import</legend>
          <label class="sheet-choice">
            <input type="radio" name="import-destination" value="new" checked={destination() === "new"} onChange={() => setDestination("new")} />
            <span><strong>Create new Sheet</strong> <small>Keep this Sheet unchanged.</small></span>
          </label>
          <label class="sheet-choice">
            <input type="radio" name="import-destination" value="append" checked={destination() === "append"} disabled={!props.canEdit} onChange={() => setDestination("append")} />
            <span><strong>Add to this Sheet</strong> <small>Append every worksheet as a new page.</small></span>
          </label>
          <input ref={picker} type="file" hidden accept=".csv,.xlsx" data-sheet-import
            onChange={(e) => { const f = e.currentTarget.files?.[0]; e.currentTarget.value = ""; if (f) void importNow(f); }} />
          <div class="sheet-dialog-actions">
            <button type="button" disabled={busy()} onClick={() => picker.click()}>Choose file…</button>
          </div>
        </fieldset>
        <Show when={message()}>
          {(m) => (
            <p role={m().error ? "alert" : "status"} class={m().error ? "sheet-error" : "sheet-result"} data-transfer-result>
              <Show when={m().title}><strong>{m().title}</strong> </Show>{m().text}
            </p>
          )}
        </Show>
        <div class="sheet-dialog-actions">
          <button type="button" onClick={() => props.onClose()}>Close</button>
        </div>
      </div>
    </div>
  );
}
