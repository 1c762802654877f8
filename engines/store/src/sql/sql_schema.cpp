/*
 * Holds the database's schema as a numbered list of steps and renders the steps a database still
 * needs as SQL text. pendingMigrations compares the host's version with the list and hands out
 * each later step with its probe queries. The host runs a step's probes and passes the answers to
 * renderMigration, which returns one script that applies the step and records its version. Steps
 * go in ascending order, with the probes of a step run after the step before it has been applied,
 * since they ask about tables and columns that earlier steps create or rename.
 */
#include "sql_schema.hpp"

#include <algorithm>

namespace fg::store::sql {
namespace {

// A macro, so that it joins the neighbouring raw strings as one literal. The outer parentheses
// belong to the SQL: SQLite accepts an expression as a column default only inside them.
#define NOW "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"

// A column added only where it is missing (see GuardedStatement).
GuardedStatement addColumn(std::string_view table, std::string_view column, std::string_view decl) {
  // SQLite has no IF NOT EXISTS for ADD COLUMN, and adding a column twice is an error, so the test
  // is made by a separate query.
  std::string t(table), c(column);
  // The probe returns a row when the ALTER must be skipped: the table does not exist, or it
  // already has the column. For notes and profile_id, a notes table without that column gives no
  // row, the answer is false, and renderMigration writes "ALTER TABLE notes ADD COLUMN profile_id
  // TEXT;".
  return {"SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '" + t +
              "') OR EXISTS (SELECT 1 FROM pragma_table_info('" + t + "') WHERE name = '" + c + "')",
          "ALTER TABLE " + t + " ADD COLUMN " + c + " " + std::string(decl)};
}

// Version n must stand at index n - 1, because renderMigration picks a step by its number. Within
// a step the guarded statements run before the SQL body, so a body may use columns that the same
// step adds. Databases already past a step do not run it again, so a schema change belongs in a
// new step at the end, with kSchemaVersion in keeping with the length of the list.
std::vector<MigrationStep> buildSteps() {
  std::vector<MigrationStep> s;
  // IF NOT EXISTS lets the step pass over tables that are already there. The table called notes
  // here is renamed to files in step 13, so steps up to that point say notes and later ones say
  // files.
  s.push_back({1, R"SQL(
CREATE TABLE IF NOT EXISTS notes (id TEXT PRIMARY KEY, title TEXT DEFAULT '', content TEXT DEFAULT '', format TEXT DEFAULT 'markdown', folder_id TEXT, tag_ids TEXT DEFAULT '[]', pinned INTEGER DEFAULT 0, archived INTEGER DEFAULT 0, word_count INTEGER DEFAULT 0, daily_date TEXT, audio_media_id TEXT, audio_duration REAL, audio_kind TEXT, audio_artist TEXT, audio_album TEXT, audio_bpm REAL, audio_artwork_media_id TEXT, audio_waveform_peaks TEXT, audio_streaming_url TEXT, audio_streaming_mime_type TEXT, document_media_id TEXT, document_type TEXT, document_position TEXT, document_pages INTEGER, sync_base TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS idx_notes_folder ON notes(folder_id);
CREATE INDEX IF NOT EXISTS idx_notes_updated ON notes(updated_at);
CREATE INDEX IF NOT EXISTS idx_notes_pinned ON notes(pinned);
CREATE INDEX IF NOT EXISTS idx_notes_daily ON notes(daily_date);
CREATE INDEX IF NOT EXISTS idx_notes_archived ON notes(archived);
CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, title TEXT DEFAULT '', description TEXT DEFAULT '', completed INTEGER DEFAULT 0, completed_at TEXT, priority INTEGER DEFAULT 2, due_date TEXT, recurrence TEXT, tag_ids TEXT DEFAULT '[]', parent_id TEXT, sort_order INTEGER DEFAULT 0, archived INTEGER DEFAULT 0, created_at TEXT, updated_at TEXT);
CREATE INDEX IF NOT EXISTS idx_tasks_completed ON tasks(completed);
CREATE INDEX IF NOT EXISTS idx_tasks_priority ON tasks(priority);
CREATE INDEX IF NOT EXISTS idx_tasks_due ON tasks(due_date);
CREATE INDEX IF NOT EXISTS idx_tasks_parent ON tasks(parent_id);
CREATE TABLE IF NOT EXISTS tags (id TEXT PRIMARY KEY, name TEXT NOT NULL, color TEXT, system INTEGER DEFAULT 0, item_order TEXT, created_at TEXT);
CREATE TABLE IF NOT EXISTS folders (id TEXT PRIMARY KEY, name TEXT NOT NULL, parent_id TEXT, sort_order INTEGER DEFAULT 0, created_at TEXT);
CREATE INDEX IF NOT EXISTS idx_folders_parent ON folders(parent_id);
CREATE TABLE IF NOT EXISTS links (id TEXT PRIMARY KEY, source_type TEXT NOT NULL, source_id TEXT NOT NULL, target_type TEXT NOT NULL, target_id TEXT NOT NULL, metadata TEXT, created_at TEXT);
CREATE INDEX IF NOT EXISTS idx_links_source ON links(source_type, source_id);
CREATE INDEX IF NOT EXISTS idx_links_target ON links(target_type, target_id);
CREATE TABLE IF NOT EXISTS _sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS _meta (key TEXT PRIMARY KEY, value TEXT);
)SQL", {}});
  s.push_back({2, R"SQL(
CREATE TABLE IF NOT EXISTS _pending_changes (id INTEGER PRIMARY KEY AUTOINCREMENT, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, action TEXT DEFAULT 'upsert', created_at TEXT);
CREATE INDEX IF NOT EXISTS idx_pending_changes_entity ON _pending_changes(entity_type, entity_id);
)SQL", {}});
  // start_date and end_date are NOT NULL and stay so; step 11 adds start_time and end_time beside
  // them and copies the values over, leaving these columns in place.
  s.push_back({3, R"SQL(
CREATE TABLE IF NOT EXISTS events (id TEXT PRIMARY KEY, title TEXT DEFAULT '', description TEXT DEFAULT '', start_date TEXT NOT NULL, end_date TEXT NOT NULL, all_day INTEGER DEFAULT 0, location TEXT, recurrence TEXT, reminder_minutes INTEGER, tag_ids TEXT DEFAULT '[]', created_at TEXT, updated_at TEXT);
CREATE INDEX IF NOT EXISTS idx_events_start ON events(start_date);
CREATE INDEX IF NOT EXISTS idx_events_end ON events(end_date);
)SQL", {}});
  // The name trigger is quoted because it is an SQL keyword. The timestamp is an INTEGER here,
  // unlike the TEXT times of most other tables.
  s.push_back({4, R"SQL(
CREATE TABLE IF NOT EXISTS snapshots (id TEXT PRIMARY KEY, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, content TEXT DEFAULT '', "trigger" TEXT DEFAULT 'auto', label TEXT, device_id TEXT, device_name TEXT, source TEXT DEFAULT 'user', timestamp INTEGER DEFAULT 0, size INTEGER DEFAULT 0, created_at TEXT);
CREATE INDEX IF NOT EXISTS idx_snapshots_entity ON snapshots(entity_id);
)SQL", {}});
  // The raw string is closed around NOW and opened again, since a macro is not expanded inside a
  // literal. The added profile_id columns have no default, so existing rows hold NULL until step
  // 26 fills them.
  s.push_back({5, R"SQL(
CREATE TABLE IF NOT EXISTS profiles (id TEXT PRIMARY KEY, kind TEXT DEFAULT 'human', name TEXT DEFAULT '', first_name TEXT, last_name TEXT, public_key TEXT, verification_status TEXT DEFAULT 'unverified', created_at TEXT DEFAULT )SQL" NOW R"SQL();
)SQL", {addColumn("notes", "profile_id", "TEXT"), addColumn("tasks", "profile_id", "TEXT"),
        addColumn("tags", "profile_id", "TEXT"), addColumn("folders", "profile_id", "TEXT")}});
  // A step may consist of guarded columns alone. Its empty body is then left out of the script.
  s.push_back({6, "", {addColumn("folders", "system", "INTEGER DEFAULT 0"), addColumn("folders", "hidden", "INTEGER DEFAULT 0")}});
  // With ADD COLUMN, existing rows read the declared default: links made before this step show
  // edge_type 'custom', implicit 0 and an empty updated_at, while label and source_anchor are
  // NULL.
  s.push_back({7, "", {addColumn("links", "label", "TEXT"), addColumn("links", "edge_type", "TEXT DEFAULT 'custom'"),
                       addColumn("links", "implicit", "INTEGER DEFAULT 0"), addColumn("links", "source_anchor", "TEXT"),
                       addColumn("links", "updated_at", "TEXT DEFAULT ''")}});
  // Profiles that exist already read as version 1 through the default, without an UPDATE.
  s.push_back({8, "", {addColumn("profiles", "avatar_media_id", "TEXT"), addColumn("profiles", "version", "INTEGER DEFAULT 1")}});
  // Of these two tables only oru_memories lasts: step 23 gives it data and updated_at, and step 24
  // drops oru_sessions.
  s.push_back({9, R"SQL(
CREATE TABLE IF NOT EXISTS oru_sessions (id TEXT PRIMARY KEY, title TEXT DEFAULT '', created_at TEXT, updated_at TEXT);
CREATE INDEX IF NOT EXISTS idx_oru_sessions_updated ON oru_sessions(updated_at);
CREATE TABLE IF NOT EXISTS oru_memories (id TEXT PRIMARY KEY, type TEXT DEFAULT 'fact', content TEXT DEFAULT '', confidence REAL DEFAULT 1.0, created_at TEXT, last_referenced_at TEXT NOT NULL, source TEXT DEFAULT 'extracted');
CREATE INDEX IF NOT EXISTS idx_oru_memories_type ON oru_memories(type);
CREATE INDEX IF NOT EXISTS idx_oru_memories_confidence ON oru_memories(confidence);
)SQL", {}});
  s.push_back({10, R"SQL(
CREATE TABLE IF NOT EXISTS user_settings (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', updated_at TEXT);
)SQL", {}});
  // The new time columns take over from the old ones; rows written before
  // keep their times.
  s.push_back({11, R"SQL(
UPDATE events SET start_time = start_date WHERE start_time IS NULL OR start_time = '';
UPDATE events SET end_time = end_date WHERE end_time IS NULL OR end_time = '';
UPDATE events SET reminder = reminder_minutes WHERE reminder IS NULL;
CREATE INDEX IF NOT EXISTS idx_events_start_time ON events(start_time);
CREATE INDEX IF NOT EXISTS idx_events_end_time ON events(end_time);
)SQL", {addColumn("notes", "derived_title", "TEXT"), addColumn("notes", "title_locked", "INTEGER DEFAULT 0"),
        addColumn("events", "start_time", "TEXT"), addColumn("events", "end_time", "TEXT"),
        addColumn("events", "color", "TEXT"), addColumn("events", "timezone", "TEXT"),
        addColumn("events", "reminder", "INTEGER"), addColumn("events", "exclude_dates", "TEXT DEFAULT '[]'"),
        addColumn("events", "meeting_url", "TEXT"), addColumn("events", "meeting_room_id", "TEXT"),
        addColumn("events", "source_id", "TEXT"), addColumn("events", "remote_event_id", "TEXT"),
        addColumn("events", "archived", "INTEGER DEFAULT 0")}});
  // The index on messages covers conversation_id and then created_at, the column that
  // queryGetMessages filters on and the one it sorts by. The CHECK on user_stats confines the
  // table to the single row with id 1, which queryGetUserStats relies on. shared_entities gets
  // owner_fingerprint here already, which matters for step 22.
  s.push_back({12, R"SQL(
CREATE TABLE IF NOT EXISTS contacts (id TEXT PRIMARY KEY, address TEXT DEFAULT '', display_name TEXT DEFAULT '', first_name TEXT, last_initial TEXT, last_name TEXT, avatar_media_id TEXT, nickname TEXT DEFAULT '', birthday TEXT, public_key TEXT DEFAULT '', public_key_fingerprint TEXT DEFAULT '', previous_public_key TEXT, key_updated_at TEXT, status TEXT DEFAULT 'pending', created_at TEXT, updated_at TEXT);
CREATE INDEX IF NOT EXISTS idx_contacts_status ON contacts(status);
CREATE INDEX IF NOT EXISTS idx_contacts_public_key_fingerprint ON contacts(public_key_fingerprint);
CREATE TABLE IF NOT EXISTS groups (id TEXT PRIMARY KEY, name TEXT DEFAULT '', member_fingerprints TEXT DEFAULT '[]', collab_group_id TEXT, revealed_members TEXT DEFAULT '{}', created_at TEXT, updated_at TEXT);
CREATE TABLE IF NOT EXISTS conversations (id TEXT PRIMARY KEY, type TEXT DEFAULT 'direct', shared_id TEXT, contact_ids TEXT DEFAULT '[]', group_id TEXT, group_name TEXT, last_message_at TEXT, last_message_preview TEXT, unread_count INTEGER DEFAULT 0, muted INTEGER DEFAULT 0, archived INTEGER DEFAULT 0, created_at TEXT, updated_at TEXT);
CREATE INDEX IF NOT EXISTS idx_conversations_last_message ON conversations(last_message_at);
CREATE INDEX IF NOT EXISTS idx_conversations_archived ON conversations(archived);
CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, contact_id TEXT, direction TEXT DEFAULT 'sent', type TEXT DEFAULT 'text', content TEXT DEFAULT '', media_url TEXT, media_duration REAL, media_size INTEGER, status TEXT DEFAULT 'sending', reply_to_id TEXT, created_at TEXT, updated_at TEXT);
CREATE INDEX IF NOT EXISTS idx_messages_conversation ON messages(conversation_id, created_at);
CREATE INDEX IF NOT EXISTS idx_messages_status ON messages(status);
CREATE TABLE IF NOT EXISTS call_events (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, contact_fingerprint TEXT DEFAULT '', call_type TEXT DEFAULT 'voice', direction TEXT DEFAULT 'outgoing', status TEXT DEFAULT 'completed', duration_secs REAL DEFAULT 0.0, started_at TEXT, connected_at TEXT, ended_at TEXT, created_at TEXT, updated_at TEXT);
CREATE INDEX IF NOT EXISTS idx_call_events_conversation ON call_events(conversation_id);
CREATE TABLE IF NOT EXISTS collab_invites (id TEXT PRIMARY KEY, from_fingerprint TEXT DEFAULT '', from_display_name TEXT, group_id TEXT DEFAULT '', doc_id TEXT, item_type TEXT DEFAULT 'note', item_title TEXT, group_key_envelope TEXT, status TEXT DEFAULT 'pending', created_at TEXT, updated_at TEXT);
CREATE INDEX IF NOT EXISTS idx_collab_invites_status ON collab_invites(status);
CREATE TABLE IF NOT EXISTS shared_entities (id TEXT PRIMARY KEY, kind TEXT DEFAULT '', entity_id TEXT DEFAULT '', doc_id TEXT DEFAULT '', group_id TEXT DEFAULT '', members TEXT DEFAULT '[]', owner_fingerprint TEXT, shared_at TEXT, updated_at TEXT);
CREATE INDEX IF NOT EXISTS idx_shared_entities_entity ON shared_entities(kind, entity_id);
CREATE TABLE IF NOT EXISTS activities (id TEXT PRIMARY KEY, type TEXT DEFAULT 'app_open', points INTEGER DEFAULT 0, timestamp TEXT NOT NULL, metadata TEXT);
CREATE TABLE IF NOT EXISTS user_stats (id INTEGER PRIMARY KEY CHECK (id = 1), total_karma INTEGER DEFAULT 0, level TEXT DEFAULT 'cub', current_streak INTEGER DEFAULT 0, longest_streak INTEGER DEFAULT 0, last_active_date TEXT DEFAULT '');
CREATE TABLE IF NOT EXISTS workflow_runs (id TEXT PRIMARY KEY, template_id TEXT DEFAULT '', template_name TEXT DEFAULT '', artifacts TEXT DEFAULT '[]', wizard_answers TEXT, created_at TEXT);
)SQL", {}});
  // Renaming keeps the old indexes under their old names; they are made again
  // under the table's new name.
  s.push_back({13, R"SQL(
ALTER TABLE notes RENAME TO files;
DROP INDEX IF EXISTS idx_notes_folder;
DROP INDEX IF EXISTS idx_notes_updated;
DROP INDEX IF EXISTS idx_notes_pinned;
DROP INDEX IF EXISTS idx_notes_daily;
DROP INDEX IF EXISTS idx_notes_archived;
CREATE INDEX IF NOT EXISTS idx_files_folder ON files(folder_id);
CREATE INDEX IF NOT EXISTS idx_files_updated ON files(updated_at);
CREATE INDEX IF NOT EXISTS idx_files_pinned ON files(pinned);
CREATE INDEX IF NOT EXISTS idx_files_daily ON files(daily_date);
CREATE INDEX IF NOT EXISTS idx_files_archived ON files(archived);
)SQL", {}});
  // Declared without defaults, so existing profiles and contacts read NULL in these columns.
  s.push_back({14, "", {addColumn("profiles", "avatar_share_key", "TEXT"), addColumn("profiles", "avatar_share_enc_key", "TEXT"),
                        addColumn("profiles", "avatar_share_mime_type", "TEXT"), addColumn("contacts", "avatar_share_key", "TEXT"),
                        addColumn("contacts", "avatar_share_enc_key", "TEXT"), addColumn("contacts", "avatar_share_mime_type", "TEXT")}});
  // Archiving becomes deletion: an archived file is deleted as of its last change.
  s.push_back({15, R"SQL(
UPDATE files SET deleted_at = updated_at WHERE archived = 1 AND deleted_at IS NULL;
DROP INDEX IF EXISTS idx_files_archived;
ALTER TABLE files DROP COLUMN archived;
CREATE INDEX IF NOT EXISTS idx_files_deleted ON files(deleted_at);
)SQL", {addColumn("files", "deleted_at", "TEXT"), addColumn("files", "last_viewed_at", "TEXT")}});
  // Step 23 repeats this statement word for word; for a database that ran this step, IF NOT EXISTS
  // makes the repeat do nothing.
  s.push_back({16, R"SQL(
CREATE TABLE IF NOT EXISTS media_meta (id TEXT PRIMARY KEY, mime_type TEXT, size INTEGER, cloud_key TEXT, cloud_url TEXT, synced INTEGER DEFAULT 0, created_at TEXT);
)SQL", {}});
  // The key is the pair of type and id, so an entity has one row here and two types may use the
  // same id. Step 23 repeats this table too.
  s.push_back({17, R"SQL(
CREATE TABLE IF NOT EXISTS _entity_vv (entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, vv TEXT NOT NULL, PRIMARY KEY (entity_type, entity_id));
)SQL", {}});
  s.push_back({18, "", {addColumn("folders", "collab_group_id", "TEXT")}});
  s.push_back({19, "", {addColumn("collab_invites", "folder_share_id", "TEXT"), addColumn("collab_invites", "folder_name", "TEXT"),
                        addColumn("shared_entities", "folder_share_id", "TEXT"), addColumn("shared_entities", "folder_name", "TEXT")}});
  // One index for the sort by created_at and one for each of the two filters that
  // queryListNotifications offers.
  s.push_back({20, R"SQL(
CREATE TABLE IF NOT EXISTS notifications (id TEXT PRIMARY KEY, kind TEXT NOT NULL, title TEXT DEFAULT '', body TEXT, status TEXT DEFAULT 'active', action_ref_type TEXT, action_ref_id TEXT, payload TEXT, read_at TEXT, created_at TEXT, updated_at TEXT);
CREATE INDEX IF NOT EXISTS idx_notifications_created ON notifications(created_at);
CREATE INDEX IF NOT EXISTS idx_notifications_status ON notifications(status);
CREATE INDEX IF NOT EXISTS idx_notifications_kind ON notifications(kind);
)SQL", {}});
  // file_id is a plain column without a foreign key, so the schema itself removes no annotations
  // when a file is deleted.
  s.push_back({21, R"SQL(
CREATE TABLE IF NOT EXISTS reader_annotations (id TEXT PRIMARY KEY, file_id TEXT NOT NULL, kind TEXT NOT NULL, chapter_index INTEGER DEFAULT 0, data TEXT DEFAULT '{}', created_at TEXT, updated_at TEXT);
CREATE INDEX IF NOT EXISTS idx_reader_annotations_file ON reader_annotations(file_id);
CREATE INDEX IF NOT EXISTS idx_reader_annotations_kind ON reader_annotations(kind);
)SQL", {}});
  // A database that got shared_entities from step 12 already has this column. The probe then
  // returns a row and the ALTER is skipped; unguarded, it would fail on a duplicate column and
  // stop the step.
  s.push_back({22, "", {addColumn("shared_entities", "owner_fingerprint", "TEXT")}});
  // Most of these tables keep their record as JSON text in data and repeat as real columns just
  // what is looked up by: the id, or an owner such as account_id, routine_id or subscription_id
  // with its index. Those owner columns are the ones named in kKvTables, so renaming one means
  // changing both. templates is keyed by type and id together, so the same id may occur under
  // several types.
  s.push_back({23, R"SQL(
CREATE TABLE IF NOT EXISTS templates (type TEXT NOT NULL, id TEXT NOT NULL, data TEXT DEFAULT '{}', created_at TEXT, PRIMARY KEY (type, id));
CREATE TABLE IF NOT EXISTS calendar_sources (id TEXT PRIMARY KEY, account_id TEXT, data TEXT DEFAULT '{}', created_at TEXT, updated_at TEXT DEFAULT )SQL" NOW R"SQL();
CREATE INDEX IF NOT EXISTS idx_calendar_sources_account ON calendar_sources(account_id);
CREATE TABLE IF NOT EXISTS integration_accounts (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', created_at TEXT, updated_at TEXT DEFAULT )SQL" NOW R"SQL();
CREATE TABLE IF NOT EXISTS routine_configs (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', updated_at TEXT DEFAULT )SQL" NOW R"SQL();
CREATE TABLE IF NOT EXISTS routine_entries (id TEXT PRIMARY KEY, routine_id TEXT, data TEXT DEFAULT '{}', updated_at TEXT DEFAULT )SQL" NOW R"SQL();
CREATE INDEX IF NOT EXISTS idx_routine_entries_routine ON routine_entries(routine_id);
CREATE TABLE IF NOT EXISTS subscriptions (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', updated_at TEXT DEFAULT )SQL" NOW R"SQL();
CREATE TABLE IF NOT EXISTS subscription_items (id TEXT PRIMARY KEY, subscription_id TEXT, data TEXT DEFAULT '{}', updated_at TEXT DEFAULT )SQL" NOW R"SQL();
CREATE INDEX IF NOT EXISTS idx_subscription_items_subscription ON subscription_items(subscription_id);
CREATE TABLE IF NOT EXISTS digests (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', updated_at TEXT DEFAULT )SQL" NOW R"SQL();
CREATE TABLE IF NOT EXISTS settings (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', updated_at TEXT DEFAULT )SQL" NOW R"SQL();
CREATE TABLE IF NOT EXISTS oru_logs (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', created_at TEXT);
CREATE TABLE IF NOT EXISTS media_meta (id TEXT PRIMARY KEY, mime_type TEXT, size INTEGER, cloud_key TEXT, cloud_url TEXT, synced INTEGER DEFAULT 0, created_at TEXT);
CREATE TABLE IF NOT EXISTS _entity_vv (entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, vv TEXT NOT NULL, PRIMARY KEY (entity_type, entity_id));
DROP TABLE IF EXISTS _meta;
)SQL", {addColumn("oru_memories", "data", "TEXT"), addColumn("oru_memories", "updated_at", "TEXT")}});
  // Removes what step 9 made. Both drops say IF EXISTS, so a database without the table passes as
  // well.
  s.push_back({24, R"SQL(
DROP INDEX IF EXISTS idx_oru_sessions_updated;
DROP TABLE IF EXISTS oru_sessions;
)SQL", {}});
  // The indexes name columns that the guarded statements of this same step add, which works
  // because those are written into the script first.
  s.push_back({25, R"SQL(
CREATE INDEX IF NOT EXISTS idx_events_profile ON events(profile_id);
CREATE INDEX IF NOT EXISTS idx_links_profile ON links(profile_id);
)SQL", {addColumn("events", "profile_id", "TEXT"), addColumn("links", "profile_id", "TEXT")}});
  // Gives an owner to rows that have none, whether NULL or empty, and leaves other values alone,
  // so running it twice changes nothing more. It covers the four tables that got profile_id in
  // step 5, with notes now called files, and the two from step 25.
  s.push_back({26, R"SQL(
UPDATE files SET profile_id = 'human' WHERE profile_id IS NULL OR profile_id = '';
UPDATE tasks SET profile_id = 'human' WHERE profile_id IS NULL OR profile_id = '';
UPDATE tags SET profile_id = 'human' WHERE profile_id IS NULL OR profile_id = '';
UPDATE folders SET profile_id = 'human' WHERE profile_id IS NULL OR profile_id = '';
UPDATE events SET profile_id = 'human' WHERE profile_id IS NULL OR profile_id = '';
UPDATE links SET profile_id = 'human' WHERE profile_id IS NULL OR profile_id = '';
)SQL", {}});
  // No default and no backfill, so existing rows hold NULL, which readers of these columns have to
  // expect.
  s.push_back({27, "", {addColumn("files", "oru_access", "TEXT"), addColumn("tasks", "oru_access", "TEXT"),
                        addColumn("tags", "oru_access", "TEXT"), addColumn("folders", "oru_access", "TEXT"),
                        addColumn("events", "oru_access", "TEXT")}});
  // Contents are addressed by their id: storing the same row again is
  // ignored by the insert, a different row under a used id is refused, and
  // nothing may change a stored row.
  s.push_back({28, R"SQL(
CREATE INDEX IF NOT EXISTS idx_snapshots_content ON snapshots(content_id);
CREATE TABLE snapshot_contents (id TEXT PRIMARY KEY, version INTEGER NOT NULL, projection_version INTEGER NOT NULL, canonical_hash TEXT NOT NULL, codec TEXT NOT NULL, codec_version INTEGER NOT NULL, payload TEXT NOT NULL, uncompressed_bytes INTEGER NOT NULL, encoded_bytes INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS idx_snapshot_contents_canonical_hash ON snapshot_contents(canonical_hash);
CREATE TRIGGER IF NOT EXISTS snapshot_contents_identity_collision BEFORE INSERT ON snapshot_contents
WHEN EXISTS (SELECT 1 FROM snapshot_contents c WHERE c.id = NEW.id AND (c.version IS NOT NEW.version OR c.projection_version IS NOT NEW.projection_version OR c.canonical_hash IS NOT NEW.canonical_hash OR c.codec IS NOT NEW.codec OR c.codec_version IS NOT NEW.codec_version OR c.payload IS NOT NEW.payload OR c.uncompressed_bytes IS NOT NEW.uncompressed_bytes OR c.encoded_bytes IS NOT NEW.encoded_bytes))
BEGIN SELECT RAISE(ABORT, 'snapshot content identity collision'); END;
CREATE TRIGGER IF NOT EXISTS snapshot_contents_immutable_update BEFORE UPDATE ON snapshot_contents
BEGIN SELECT RAISE(ABORT, 'snapshot content is immutable'); END;
)SQL", {addColumn("snapshots", "content_id", "TEXT")}});
  // The next step drops this table again. Both stay in the list because the position of a step is
  // its version: taking them out would shift later steps, and a database that stopped at 29 still
  // needs the drop.
  s.push_back({29, R"SQL(
CREATE TABLE IF NOT EXISTS _entity_event_vv (entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, event_id TEXT NOT NULL, vv TEXT NOT NULL, PRIMARY KEY (entity_type, entity_id, event_id));
)SQL", {}});
  // IF EXISTS keeps the step from failing where the table is not there.
  s.push_back({30, R"SQL(
DROP TABLE IF EXISTS _entity_event_vv;
)SQL", {}});
  // The comment between DELETE and FROM keeps the trigger whole through a
  // phone SQLite plug-in that rewrites batches where the two words meet.
  s.push_back({31, R"SQL(
CREATE TABLE conflict_regions (file_id TEXT PRIMARY KEY, regions TEXT, stored_at TEXT NOT NULL);
CREATE TABLE _deleted_tombstones (entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, vv TEXT, deleted_at TEXT NOT NULL, PRIMARY KEY (entity_type, entity_id));
CREATE TRIGGER IF NOT EXISTS conflict_regions_delete_with_file AFTER DELETE ON files
BEGIN DELETE /* with its file */ FROM conflict_regions WHERE file_id = OLD.id; END;
)SQL", {addColumn("files", "has_conflicts", "INTEGER DEFAULT 0")}});
  // A database at this version has nothing pending, as this is the last step in the list.
  s.push_back({32, "", {addColumn("files", "image_data", "TEXT")}});
  return s;
}

// Strips spaces and newlines at both ends, which the raw strings carry from their line breaks.
// "\nDROP X;\n" has its first kept character at 1 and its last at 7, so seven characters remain.
// Text of nothing but blanks finds no start and gives an empty string.
std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \n"), e = s.find_last_not_of(" \n");
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// Reads the version from either kind of object that comes in, the host's state or a pending
// migration passed back, so the accepted fields are those of both. `record` is used to name the
// object in messages.
Result<int64_t> versionOf(const Value& v, std::string_view record) {
  Reader r(v, record, {"version", "guard_probes", "sql", "guarded_statements", "found"});
  if (!r.has("version")) r.text("version");  // reports the missing field
  int64_t n = r.integer("version", 0);
  // Zero is accepted, as it stands for a database without any step applied; renderMigration
  // refuses it itself, because no step has that number.
  if (r.ok() && n < 0) r.fail("version", "must be a whole number >= 0");
  if (!r.ok()) return Err{r.error()};
  return n;
}

}  // namespace

const std::vector<MigrationStep>& migrationSteps() {
  // Built on the first call and kept for the rest of the run, so references to its steps stay
  // valid after the functions using them return.
  static const std::vector<MigrationStep> steps = buildSteps();
  return steps;
}

// Lists the steps above the given version in ascending order: version 30 yields steps 31 and 32,
// and version 32 or a higher one yields an empty array.
Result<Value> pendingMigrations(const Value& state) {
  FG_WASM_TRY(current, versionOf(state, "MigrationState"));
  Value out = Value::array();
  for (const MigrationStep& step : migrationSteps()) {
    if (step.version <= current) continue;
    Value probes = Value::array(), statements = Value::array();
    // Probes and statements stay parallel: the answer to probe i decides about statement i. On an
    // empty database the probes of step 5 would report that notes is missing and so have its
    // column skipped; asked after step 1 they give the right answer.
    for (const GuardedStatement& g : step.guarded) {
      probes.push(Value(g.probe));
      statements.push(Value(g.statement));
    }
    Value m = Value::object();
    m.set("version", Value(step.version));
    m.set("guard_probes", std::move(probes));
    // Empty for steps made of guarded columns alone, such as step 6.
    m.set("sql", Value(trimmed(step.sql)));
    m.set("guarded_statements", std::move(statements));
    out.push(std::move(m));
  }
  return out;
}

// Takes nothing but the version from `migration`; the SQL comes from the step list here, so
// altered text in the object that was passed back has no effect. `state` carries the answers to
// the step's probes and may be null for a step without any.
Result<std::string> renderMigration(const Value& migration, const Value& state) {
  FG_WASM_TRY(version, versionOf(migration, "PendingMigration"));
  const auto& steps = migrationSteps();
  // Must come before the lookup below, which subtracts one and indexes without a check of its own;
  // version 0 would wrap round to a huge index.
  if (version < 1 || version > kSchemaVersion) return Err{"unknown migration version " + std::to_string(version)};
  const MigrationStep& step = steps[size_t(version - 1)];
  // Stays null when no state is given, which the check further down accepts for steps without
  // guards.
  const Value* found = nullptr;
  if (!state.is_null()) {
    Reader r(state, "MigrationGuards", {"found"});
    found = r.raw("found");
    if (!r.ok()) return Err{r.error()};
  }
  size_t n = step.guarded.size();
  // The order of the tests matters: the pointer is checked before the type, and the type before
  // the size and the elements. A missing answer is an error and not a guess, since a wrong one
  // would either repeat an existing column or leave one out. Step 6 has two guards and so needs
  // exactly two booleans.
  if (n > 0 && (!found || !found->is_array() || found->as_array().size() != n ||
                !std::all_of(found->as_array().begin(), found->as_array().end(), [](const Value& b) { return b.is_bool(); })))
    return Err{"MigrationGuards: field `found` must list " + std::to_string(n) + " booleans, one per guard probe"};
  // A savepoint groups the step as a transaction would, but also works inside a transaction that
  // is already open, where BEGIN would fail.
  std::string out = "SAVEPOINT migration_" + std::to_string(version) + ";\n";
  for (size_t i = 0; i < n; ++i)
    if (!found->as_array()[i].as_bool()) out += step.guarded[i].statement + ";\n";
  // The body's statements end in their own semicolons, so only a newline is added, while the
  // guarded ones above get theirs from the loop.
  std::string body = trimmed(step.sql);
  if (!body.empty()) out += body + "\n";
  out += "PRAGMA user_version = " + std::to_string(version) + ";\nRELEASE migration_" + std::to_string(version) + ";\n";
  return out;
}

}  // namespace fg::store::sql
