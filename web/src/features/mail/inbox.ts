// The inbox of one account while the page lives: the listing, the opened
// message, the fetched bodies and the local read marks. First-page fetches
// may overlap and only the latest one is applied; opening messages counts
// selections the same way; the stacked reading view fetches through one
// chain, one message after another.
import { mailError, type MailAccountRequest, type MailClient, type MailMessage } from "./client";
import { listingOf, mergeFirstPage, mergeOlderPage, type Listing } from "./rows";

export const REFRESH_AFTER_MS = 120_000;

export type Opened =
  | { uid: number; kind: "loading" }
  | { uid: number; kind: "ready"; message: MailMessage }
  | { uid: number; kind: "error"; message: string };

export interface InboxView {
  listing: Listing | null;
  error: string | null;
  refreshing: boolean;
  loadingOlder: boolean;
  selected: number | null;
  opened: Opened | null;
  read: ReadonlySet<number>;
  updatedAt: number | null;
}

const emptyView = (): InboxView => ({
  listing: null, error: null, refreshing: false, loadingOlder: false, selected: null, opened: null, read: new Set(), updatedAt: null,
});

export interface InboxDeps {
  client: MailClient;
  account: () => MailAccountRequest;
  now?: () => number;
}

export class Inbox {
  private view: InboxView = emptyView();
  private readonly bodies = new Map<number, MailMessage>();
  private readonly listeners = new Set<(v: InboxView) => void>();
  private firstPageRequest = 0;
  private selection = 0;
  private chain: Promise<unknown> = Promise.resolve();
  private readonly chained = new Map<number, Promise<MailMessage>>();

  constructor(private readonly deps: InboxDeps) {}

  state(): InboxView { return this.view; }
  subscribe(listener: (v: InboxView) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  private set(patch: Partial<InboxView>) {
    this.view = { ...this.view, ...patch };
    for (const l of this.listeners) l(this.view);
  }
  private now() { return (this.deps.now ?? Date.now)(); }

  // A failure keeps what is shown and says why.
  async fetchFirstPage(): Promise<void> {
    const mine = ++this.firstPageRequest;
    this.set({ refreshing: true });
    try {
      const page = listingOf(await this.deps.client.list(this.deps.account()), new Date(this.now()));
      if (mine !== this.firstPageRequest) return;
      const { listing, replaced } = mergeFirstPage(this.view.listing, page);
      if (replaced) this.forgetMessages();
      this.set({ listing, error: null, refreshing: false, updatedAt: this.now() });
    } catch (e) {
      if (mine === this.firstPageRequest) this.set({ error: mailError(e).message, refreshing: false });
    }
  }

  // On focus or visibility: a first page again when the last one is old.
  refreshIfStale(): boolean {
    if (this.view.refreshing) return false;
    const at = this.view.updatedAt;
    if (at !== null && this.now() - at <= REFRESH_AFTER_MS) return false;
    void this.fetchFirstPage();
    return true;
  }

  async fetchOlder(): Promise<void> {
    const shown = this.view.listing;
    if (!shown || shown.rows.length === 0 || this.view.loadingOlder) return;
    const beforeUid = Math.min(...shown.rows.map((r) => r.uid));
    this.set({ loadingOlder: true });
    try {
      const page = listingOf(await this.deps.client.list(this.deps.account(), { beforeUid }), new Date(this.now()));
      // A first page applied meanwhile may have replaced the listing.
      const current = this.view.listing;
      if (!current || current.uidValidity !== shown.uidValidity) {
        this.set({ loadingOlder: false });
        return;
      }
      const { listing, replaced } = mergeOlderPage(current, page);
      if (replaced) this.forgetMessages();
      this.set({ listing, error: null, loadingOlder: false });
    } catch (e) {
      this.set({ error: mailError(e).message, loadingOlder: false });
    }
  }

  private forgetMessages() {
    this.bodies.clear();
    this.chained.clear();
    this.selection++;
    this.view = { ...this.view, selected: null, opened: null, read: new Set() };
  }

  private markRead(uid: number) {
    if (this.view.read.has(uid)) return;
    this.set({ read: new Set(this.view.read).add(uid) });
  }

  // Opening one message: a fetched body is reused; only the answer for the
  // latest selection is shown.
  async open(uid: number): Promise<void> {
    const mine = ++this.selection;
    const known = this.bodies.get(uid);
    if (known) {
      this.set({ selected: uid, opened: { uid, kind: "ready", message: known } });
      this.markRead(uid);
      return;
    }
    this.set({ selected: uid, opened: { uid, kind: "loading" } });
    try {
      const account = this.deps.account();
      const message = await this.deps.client.get(account, uid);
      this.bodies.set(uid, message);
      if (mine !== this.selection) return;
      this.set({ opened: { uid, kind: "ready", message } });
      this.markRead(uid);
    } catch (e) {
      if (mine === this.selection) this.set({ opened: { uid, kind: "error", message: mailError(e).message } });
    }
  }

  // The stacked view's fetch of one body: queued behind the others, and a
  // second request for a uid on its way shares the first one's call.
  body(uid: number): Promise<MailMessage> {
    const known = this.bodies.get(uid);
    if (known) { this.markRead(uid); return Promise.resolve(known); }
    const running = this.chained.get(uid);
    if (running) return running;
    const fetched = this.chain.then(async () => {
      const cached = this.bodies.get(uid);
      const message = cached ?? (await this.deps.client.get(this.deps.account(), uid).catch((e) => { throw mailError(e); }));
      this.bodies.set(uid, message);
      this.markRead(uid);
      return message;
    });
    this.chained.set(uid, fetched);
    const settled = fetched.finally(() => { if (this.chained.get(uid) === fetched) this.chained.delete(uid); });
    this.chain = settled.catch(() => undefined);
    return fetched;
  }

  close() { this.selection++; this.set({ selected: null, opened: null }); }
}

// The remembered inbox of each account for the page's lifetime, so coming
// back to the screen shows what was there.
const remembered = new Map<string, Inbox>();

export function inboxFor(accountId: string, deps: InboxDeps): Inbox {
  let inbox = remembered.get(accountId);
  if (!inbox) { inbox = new Inbox(deps); remembered.set(accountId, inbox); }
  return inbox;
}

export function forgetInbox(accountId: string): void {
  remembered.delete(accountId);
}
