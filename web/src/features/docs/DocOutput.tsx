// The Doc's ways in and out: Print and Export as PDF (the same print path:
// the system's print dialog saves PDFs), per runtime; Download as DOCX and
// Open DOCX….
import { Show, createSignal, onCleanup, type Accessor } from "solid-js";
import type { Editor } from "@tiptap/core";
import { PrintAction } from "../../core/print/printer";
import { printerFor } from "../../core/print/runtime";
import { platform } from "../../platform/platform";
import { platformInfo } from "../../platform/info";
import { saveFile } from "../../platform/files";
import { log } from "../../platform/log";
import { PrintFailure, type PrintFailureText } from "../../ui/print/PrintControl";
import type { PageSetup } from "./pageSetup";
import { docPrintModel } from "./printDoc";
import { EXPORT_FAILED, IMPORT_FAILED, IMPORT_LIMIT, IMPORT_TOO_LARGE, docToDocx, docxFileName, docxToHtml, titleFromFileName } from "./docx";

async function naturalSize(src: string) {
  const img = new Image();
  img.src = src;
  try {
    await img.decode();
    return img.naturalWidth && img.naturalHeight ? { width: img.naturalWidth, height: img.naturalHeight } : null;
  } catch {
    return null;
  }
}
import "../../ui/print/print.css";

export function DocOutput(props: {
  editor: Accessor<Editor | null>;
  title: Accessor<string>;
  setup: Accessor<PageSetup>;
  // Whether the Doc's content was read (an unreadable one shows nothing to print or export).
  ready: Accessor<boolean>;
  editable: Accessor<boolean>;
  imported: (title: string) => void;
}) {
  const [failure, setFailure] = createSignal<PrintFailureText | null>(null);
  const action = new PrintAction({
    build: async () => {
      const el = props.editor()?.view.dom;
      if (!el) throw new Error("There is nothing to print.");
      return docPrintModel(el, props.title(), props.setup());
    },
    send: printerFor(platformInfo.runtime),
    notify: (title, body) => platform.notifications.schedule({ id: `print-${Date.now()}`, title, body }),
    show: setFailure,
  });
  onCleanup(() => action.dispose());
  const [docxError, setDocxError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  let picker: HTMLInputElement | undefined;
  const exportDocx = async () => {
    const e = props.editor();
    if (!e) return;
    setDocxError(null);
    setBusy(true);
    try {
      const blob = await docToDocx(e.getJSON(), props.setup(), naturalSize);
      await saveFile(blob, docxFileName(props.title()));
    } catch (err) {
      log.error("DOCX export failed:", err);
      setDocxError(EXPORT_FAILED);
    } finally {
      setBusy(false);
    }
  };
  const openDocx = async (file: File | undefined) => {
    const e = props.editor();
    if (!file || !e || !props.editable()) return;
    setDocxError(null);
    if (file.size > IMPORT_LIMIT) return setDocxError(IMPORT_TOO_LARGE);
    setBusy(true);
    try {
      const html = await docxToHtml(await file.arrayBuffer(), (m) => log.warn("DOCX import:", m));
      if (e.isDestroyed) return;
      e.commands.setContent(html, { emitUpdate: true });
      const t = titleFromFileName(file.name);
      if (t) props.imported(t);
    } catch (err) {
      log.error("DOCX import failed:", err);
      setDocxError(IMPORT_FAILED);
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <button type="button" data-print disabled={!props.ready()} onClick={() => void action.print()}>Print</button>
      <button type="button" data-export-pdf disabled={!props.ready()} onClick={() => void action.print()}>Export as PDF</button>
      <button type="button" data-export-docx disabled={busy() || !props.ready()} onClick={() => void exportDocx()}>Download as DOCX</button>
      <button type="button" data-open-docx disabled={busy() || !props.editable()} onClick={() => picker?.click()}>Open DOCX…</button>
      <input ref={picker} type="file" hidden data-docx-input accept=".docx,application/vnd.openxmlformats-officedocument.wordprocessingml.document"
        onChange={(ev) => { void openDocx(ev.currentTarget.files?.[0]); ev.currentTarget.value = ""; }} />
      <div class="docs-output-messages">
        <PrintFailure failure={failure()} dismiss={() => setFailure(null)} />
        <Show when={docxError()}>{(t) => <p role="alert" class="docs-inline-error" data-docx-error>{t()}</p>}</Show>
      </div>
    </>
  );
}
