// Mail: one read-only IMAP inbox, connected with an app password, sorted by
// sender into boxes that sync between devices.
import { defineArea } from "../../core/feature";
import { mailSlice } from "../../core/data/mail";

export default defineArea({
  id: "mail",
  data: [mailSlice],
  // The Inbox tab of Connect.
  embeds: [{ slot: "connect.inbox", load: () => import("./InboxTab") }],
  routes: [{ path: "/mail", view: "Mail", title: "Mail", load: () => import("./MailView") }],
  frameEntries: [{ id: "mail", label: "Mail", href: "/mail" }],
});
