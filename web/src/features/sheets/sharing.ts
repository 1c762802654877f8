// Whether this account may edit a Sheet: its own Sheet is; a shared one by
// the role it holds in the share. The role comes from the share's entry in
// the account keychain (the collaboration runtime's), and a Sheet whose
// catalog says it is shared but whose share cannot be read here is not
// taken as this account's own: that is a failed check, and editing waits.
import type { Rec } from "../../core/model/records";

export const SHARING_CHECK_FAILED = "Could not check sharing. Editing is paused.";

export type SheetRole = "owner" | "editor" | "commenter" | "viewer";
const ROLES = new Set<string>(["owner", "editor", "commenter", "viewer"]);
// How each role shows beside the title (the share dialog's names for them).
export const ROLE_LABEL: Record<SheetRole, string> = { owner: "Owner", editor: "Can edit", commenter: "Can comment", viewer: "Can view" };

export const canEdit = (role: SheetRole) => role === "owner" || role === "editor";

export interface ShareEntries {
  entryFor(fileId: string): Promise<{ role: string } | null>;
}

export class SharingUnknown extends Error {
  constructor(message: string) {
    super(message);
    this.name = "SharingUnknown";
  }
}

// The role, or SharingUnknown (a failed read of the keychain passes through
// as it was thrown) when it cannot be told.
export async function sheetRole(fileId: string, catalog: Rec, collab: ShareEntries | undefined): Promise<SheetRole> {
  const entry = collab ? await collab.entryFor(fileId) : null;
  if (entry) {
    if (!ROLES.has(entry.role)) throw new SharingUnknown(`unknown share role ${JSON.stringify(entry.role)}`);
    return entry.role as SheetRole;
  }
  const shared = catalog.collab;
  if (shared !== undefined && shared !== null) throw new SharingUnknown(collab ? "the share is not on this device" : "no collaboration runtime");
  return "owner";
}
