// Connect's page state and storage names.
import { pageSlice } from "../../core/pageState";

export const CONNECT_LABELS_KEY = "fg_connect_labels";
export const READ_RECEIPTS_ENABLED_KEY = "fg_read_receipts_enabled";
// A link opened on "/connect/open" waits here (this tab only) while the
// workspace opens; the fragment never reaches an address or a log.
export const PENDING_LINK_KEY = "fg:connect-open";

export const connectState = pageSlice("connect", () => ({ activeTab: "conversations" }));
