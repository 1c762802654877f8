// "/connect/open?link=…#secret": the link's id and secret are kept for this
// tab only and the address loses its fragment at once; Connect, once the
// workspace is open, asks whether to connect.
import { onMount } from "solid-js";
import { writeSession } from "../../platform/storage";
import { PENDING_LINK_KEY } from "./state";

export default function OpenView() {
  onMount(() => {
    const link = new URLSearchParams(location.search).get("link");
    const fragment = location.hash.replace(/^#/, "");
    if (link && fragment) writeSession(PENDING_LINK_KEY, JSON.stringify({ linkId: link, fragment }));
    // The workspace is not open under a page of its own: a new load opens
    // it (and asks for the vault when it is locked).
    location.replace("/connect?panel=open");
  });
  return <p class="connect-muted" role="status">Opening the connect link…</p>;
}
