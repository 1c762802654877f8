import { PrintControl } from "../../ui/print/PrintControl";

export default function PrintMount() {
  let content: HTMLDivElement | undefined;
  return (
    <main data-view="AutomationPrint">
      <h1>Print</h1>
      <div class="fg-docs-editor">
        <div class="tiptap" ref={content}>
          <h2>First page</h2>
          <p>Written on the first page.</p>
          <div class="fg-page-break" />
          <ul><li></li><li> </li></ul>
          <div class="fg-manual-page-break" />
          <p>Written on the second page.</p>
        </div>
      </div>
      <PrintControl content={() => content} title={() => "Quarterly <plan>"} />
    </main>
  );
}
