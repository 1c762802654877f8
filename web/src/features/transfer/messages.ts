// What the archive codes mean to the person restoring or backing up.
const MESSAGES: Record<string, string> = {
  archive_passphrase_required: "This backup is protected. Enter its passphrase to restore it.",
  archive_too_large_for_memory: "This backup is too large to handle on this device.",
  archive_manifest_missing: "This file is not a Ferngrove backup: it has no manifest.",
  archive_manifest_invalid: "This backup's manifest cannot be read.",
  archive_manifest_entry_invalid: "This backup's manifest lists an entry it cannot describe.",
  archive_path_invalid_or_duplicate: "This backup holds an entry it should not.",
  archive_header_reserved: "This backup was written by a newer version of Ferngrove.",
  archive_catalog_count_mismatch: "This backup is damaged: a collection holds a different number of records than its manifest says.",
  archive_declared_catalog_missing: "This backup is damaged: a collection its manifest lists is missing.",
  archive_duplicate_catalog: "This backup is damaged: a collection appears twice.",
  archive_duplicate_payload: "This backup is damaged: a note's content appears twice.",
  archive_has_no_restorable_content: "This backup holds nothing to restore.",
  archive_payload_length_mismatch: "This backup is damaged: a note's content has the wrong length.",
  archive_entry_digest_mismatch: "This backup is damaged: an entry does not match its checksum.",
  archive_media_checksum_mismatch: "An attachment does not match its checksum.",
  archive_required_payload_missing: "This backup is damaged: a note's content is missing.",
  archive_container_invalid: "This file is not a Ferngrove backup, or it is damaged.",
};

// The code of an engine failure ("archive_…" before any ":"), and its
// sentence; unknown failures keep their own text.
export function archiveMessage(e: unknown): { code: string | null; text: string } {
  const raw = e instanceof Error ? e.message : String(e);
  const m = /^(archive_[a-z_]+)/.exec(raw);
  const code = m ? m[1] : null;
  return { code, text: (code && MESSAGES[code]) || raw };
}
