// The desktop's mail commands. Every call carries the account's sign-in
// (flattened into the request) and every rejection becomes an Error whose
// message is shown as it is. Requests are never logged: they carry the app
// password.
import { loadInvoke, type Invoke } from "../../platform/shell/lazyInvoke";

export interface MailAccountRequest {
  host: string;
  port: number;
  username: string;
  password: string;
}

export interface MailSummary {
  uid: number;
  from: string;
  fromAddress?: string;
  messageId?: string;
  isList?: boolean;
  isBulk?: boolean;
  subject: string;
  date: string;
  snippet: string;
  seen: boolean;
}

export interface MailListPage {
  messages: MailSummary[];
  total: number;
  uidValidity: number | null;
  hasOlder: boolean;
}

export interface MailMessage {
  from: string;
  to: string;
  subject: string;
  date: string;
  text: string;
  messageId: string;
  trackersBlocked: number;
}

export const MAIL_REQUEST_FAILED = "Mail request failed";
export const PAGE_SIZE = 30;

export function mailError(e: unknown): Error {
  if (typeof e === "string") return new Error(e);
  if (e instanceof Error) return e;
  return new Error(MAIL_REQUEST_FAILED);
}


export interface MailClient {
  test(account: MailAccountRequest): Promise<void>;
  list(account: MailAccountRequest, options?: { limit?: number; beforeUid?: number }): Promise<MailListPage>;
  get(account: MailAccountRequest, uid: number): Promise<MailMessage>;
  disconnect(): Promise<void>;
}

export function mailClient(invoke: () => Promise<Invoke> = loadInvoke): MailClient {
  const call = async <T>(cmd: string, args: Record<string, unknown>): Promise<T> => {
    try {
      const run = await invoke();
      return await run<T>(cmd, args);
    } catch (e) {
      throw mailError(e);
    }
  };
  const sign = (a: MailAccountRequest) => ({ host: a.host, port: a.port, username: a.username, password: a.password });
  return {
    test: async (account) => { await call("mail_list_inbox", { request: { ...sign(account), limit: 1 } }); },
    list: (account, options = {}) => call("mail_list_inbox", {
      request: {
        ...sign(account), limit: options.limit ?? PAGE_SIZE,
        ...(options.beforeUid !== undefined ? { beforeUid: options.beforeUid } : {}),
      },
    }),
    get: (account, uid) => call("mail_get_message", { request: { ...sign(account), uid } }),
    disconnect: async () => { await call("mail_disconnect", {}).catch(() => undefined); },
  };
}
