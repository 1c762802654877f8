// Mail: one read-only IMAP inbox, connected with an app password.
import { defineArea } from "../../core/feature";

export default defineArea({
  id: "mail",
  routes: [{ path: "/mail", view: "Mail", title: "Mail", load: () => import("./MailView") }],
  frameEntries: [{ id: "mail", label: "Mail", href: "/mail" }],
});
