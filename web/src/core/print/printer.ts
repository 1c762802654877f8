// The print action of a document: every attempt is numbered, and only the
// current attempt's failure is reported. The failure goes to a system
// notification and to the page as well, since a desktop without a
// notification service would otherwise show nothing.
import { log } from "../../platform/log";
import type { PrintModel } from "./model";

export const PRINT_FAILED_TITLE = "Couldn't open print dialog";
export const PRINT_FAILED_BODY = "Ferngrove could not open the system print dialog. Try again.";

export interface PrintDeps {
  build: () => Promise<PrintModel>;
  // The runtime's way of printing the model (see runtime.ts).
  send: (model: PrintModel) => Promise<void>;
  notify: (title: string, body: string) => Promise<void>;
  // The page's own message: the error's text, or null to clear it.
  show: (failure: { title: string; body: string; detail: string } | null) => void;
}

export class PrintAction {
  private attempt = 0;

  constructor(private readonly deps: PrintDeps) {}

  async print(): Promise<void> {
    const mine = ++this.attempt;
    this.deps.show(null);
    try {
      const model = await this.deps.build();
      if (mine !== this.attempt) return;
      await this.deps.send(model);
    } catch (e) {
      if (mine !== this.attempt) return;
      log.error("Print failed:", e);
      const detail = e instanceof Error ? e.message : String(e);
      this.deps.show({ title: PRINT_FAILED_TITLE, body: PRINT_FAILED_BODY, detail });
      await this.deps.notify(PRINT_FAILED_TITLE, PRINT_FAILED_BODY).catch(() => undefined);
    }
  }

  // The editor closed: a late answer of the running attempt is dropped.
  dispose(): void { this.attempt++; }
}
