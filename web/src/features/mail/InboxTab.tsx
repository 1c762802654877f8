// The Inbox tab of Connect (desktop only): the sorted inbox without the
// page's own title.
import { MailInbox } from "./MailView";

export default function InboxTab() {
  return <MailInbox />;
}
