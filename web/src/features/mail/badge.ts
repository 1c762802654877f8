// The unread count of the inbox, for the badge of the screen showing it:
// unread rows (not read on this device) of senders in Letters or at the
// Doorstep. The screen hears it as an in-page event.
import { MAIL_BADGE_EVENT } from "../../core/events";

let last = -1;
export function setMailBadge(count: number): void {
  if (count === last) return;
  last = count;
  window.dispatchEvent(new CustomEvent(MAIL_BADGE_EVENT, { detail: { count } }));
}
