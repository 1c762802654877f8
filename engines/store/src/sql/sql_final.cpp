// The final schema written directly, table by table, as the ladder leaves
// it (columns in the order the steps added them). The engine's column lists
// for its statements are read from these statements, and the suite checks
// that the ladder from version 0 gives the same columns, types, defaults and
// constraints.
#include "sql_schema.hpp"

namespace fg::store::sql {

// A macro rather than a constant, because the statements below take it in by joining adjacent
// string literals, which happens at compile time. The outer parentheses belong to the SQL: SQLite
// accepts a function call as a column default only inside parentheses. The value is UTC text with
// milliseconds and a closing Z, so text order is also time order.
#define NOW "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"

// Gives one CREATE TABLE text per table, without a closing semicolon, which finalSchemaSql adds.
// The list is built on the first call and shared by later ones. The views stay valid because they
// point at string literals, also where NOW is joined in. A column added by a new ladder step
// belongs at the end of its statement, since SQLite's ADD COLUMN appends.
const std::vector<std::string_view>& finalTables() {
  // No statement declares a foreign key, so no delete cascades through one, and a plan that
  // removes a row has to deal itself with rows that name its id. Lists such as tag_ids are kept as
  // JSON text with '[]' as the default. A default fills a column only when an INSERT leaves it
  // out; an explicit NULL in a nullable column stays NULL. The check on user_stats admits only the
  // row with id 1. The last three statements lack IF NOT EXISTS and fail where those tables
  // already exist.
  static const std::vector<std::string_view> tables = {
      "CREATE TABLE IF NOT EXISTS files (id TEXT PRIMARY KEY, title TEXT DEFAULT '', content TEXT DEFAULT '', format TEXT DEFAULT 'markdown', folder_id TEXT, tag_ids TEXT DEFAULT '[]', pinned INTEGER DEFAULT 0, word_count INTEGER DEFAULT 0, daily_date TEXT, audio_media_id TEXT, audio_duration REAL, audio_kind TEXT, audio_artist TEXT, audio_album TEXT, audio_bpm REAL, audio_artwork_media_id TEXT, audio_waveform_peaks TEXT, audio_streaming_url TEXT, audio_streaming_mime_type TEXT, document_media_id TEXT, document_type TEXT, document_position TEXT, document_pages INTEGER, sync_base TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, profile_id TEXT, derived_title TEXT, title_locked INTEGER DEFAULT 0, deleted_at TEXT, last_viewed_at TEXT, oru_access TEXT, has_conflicts INTEGER DEFAULT 0, image_data TEXT)",
      "CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, title TEXT DEFAULT '', description TEXT DEFAULT '', completed INTEGER DEFAULT 0, completed_at TEXT, priority INTEGER DEFAULT 2, due_date TEXT, recurrence TEXT, tag_ids TEXT DEFAULT '[]', parent_id TEXT, sort_order INTEGER DEFAULT 0, archived INTEGER DEFAULT 0, created_at TEXT, updated_at TEXT, profile_id TEXT, oru_access TEXT)",
      "CREATE TABLE IF NOT EXISTS tags (id TEXT PRIMARY KEY, name TEXT NOT NULL, color TEXT, system INTEGER DEFAULT 0, item_order TEXT, created_at TEXT, profile_id TEXT, oru_access TEXT)",
      "CREATE TABLE IF NOT EXISTS folders (id TEXT PRIMARY KEY, name TEXT NOT NULL, parent_id TEXT, sort_order INTEGER DEFAULT 0, created_at TEXT, profile_id TEXT, system INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0, collab_group_id TEXT, oru_access TEXT)",
      "CREATE TABLE IF NOT EXISTS links (id TEXT PRIMARY KEY, source_type TEXT NOT NULL, source_id TEXT NOT NULL, target_type TEXT NOT NULL, target_id TEXT NOT NULL, metadata TEXT, created_at TEXT, label TEXT, edge_type TEXT DEFAULT 'custom', implicit INTEGER DEFAULT 0, source_anchor TEXT, updated_at TEXT DEFAULT '', profile_id TEXT)",
      "CREATE TABLE IF NOT EXISTS _sync_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS _pending_changes (id INTEGER PRIMARY KEY AUTOINCREMENT, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, action TEXT DEFAULT 'upsert', created_at TEXT)",
      "CREATE TABLE IF NOT EXISTS events (id TEXT PRIMARY KEY, title TEXT DEFAULT '', description TEXT DEFAULT '', start_date TEXT NOT NULL, end_date TEXT NOT NULL, all_day INTEGER DEFAULT 0, location TEXT, recurrence TEXT, reminder_minutes INTEGER, tag_ids TEXT DEFAULT '[]', created_at TEXT, updated_at TEXT, start_time TEXT, end_time TEXT, color TEXT, timezone TEXT, reminder INTEGER, exclude_dates TEXT DEFAULT '[]', meeting_url TEXT, meeting_room_id TEXT, source_id TEXT, remote_event_id TEXT, archived INTEGER DEFAULT 0, profile_id TEXT, oru_access TEXT)",
      "CREATE TABLE IF NOT EXISTS snapshots (id TEXT PRIMARY KEY, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, content TEXT DEFAULT '', \"trigger\" TEXT DEFAULT 'auto', label TEXT, device_id TEXT, device_name TEXT, source TEXT DEFAULT 'user', timestamp INTEGER DEFAULT 0, size INTEGER DEFAULT 0, created_at TEXT, content_id TEXT)",
      "CREATE TABLE IF NOT EXISTS profiles (id TEXT PRIMARY KEY, kind TEXT DEFAULT 'human', name TEXT DEFAULT '', first_name TEXT, last_name TEXT, public_key TEXT, verification_status TEXT DEFAULT 'unverified', created_at TEXT DEFAULT " NOW ", avatar_media_id TEXT, version INTEGER DEFAULT 1, avatar_share_key TEXT, avatar_share_enc_key TEXT, avatar_share_mime_type TEXT)",
      "CREATE TABLE IF NOT EXISTS oru_memories (id TEXT PRIMARY KEY, type TEXT DEFAULT 'fact', content TEXT DEFAULT '', confidence REAL DEFAULT 1.0, created_at TEXT, last_referenced_at TEXT NOT NULL, source TEXT DEFAULT 'extracted', data TEXT, updated_at TEXT)",
      "CREATE TABLE IF NOT EXISTS user_settings (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', updated_at TEXT)",
      "CREATE TABLE IF NOT EXISTS contacts (id TEXT PRIMARY KEY, address TEXT DEFAULT '', display_name TEXT DEFAULT '', first_name TEXT, last_initial TEXT, last_name TEXT, avatar_media_id TEXT, nickname TEXT DEFAULT '', birthday TEXT, public_key TEXT DEFAULT '', public_key_fingerprint TEXT DEFAULT '', previous_public_key TEXT, key_updated_at TEXT, status TEXT DEFAULT 'pending', created_at TEXT, updated_at TEXT, avatar_share_key TEXT, avatar_share_enc_key TEXT, avatar_share_mime_type TEXT)",
      "CREATE TABLE IF NOT EXISTS groups (id TEXT PRIMARY KEY, name TEXT DEFAULT '', member_fingerprints TEXT DEFAULT '[]', collab_group_id TEXT, revealed_members TEXT DEFAULT '{}', created_at TEXT, updated_at TEXT)",
      "CREATE TABLE IF NOT EXISTS conversations (id TEXT PRIMARY KEY, type TEXT DEFAULT 'direct', shared_id TEXT, contact_ids TEXT DEFAULT '[]', group_id TEXT, group_name TEXT, last_message_at TEXT, last_message_preview TEXT, unread_count INTEGER DEFAULT 0, muted INTEGER DEFAULT 0, archived INTEGER DEFAULT 0, created_at TEXT, updated_at TEXT)",
      "CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, contact_id TEXT, direction TEXT DEFAULT 'sent', type TEXT DEFAULT 'text', content TEXT DEFAULT '', media_url TEXT, media_duration REAL, media_size INTEGER, status TEXT DEFAULT 'sending', reply_to_id TEXT, created_at TEXT, updated_at TEXT)",
      "CREATE TABLE IF NOT EXISTS call_events (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, contact_fingerprint TEXT DEFAULT '', call_type TEXT DEFAULT 'voice', direction TEXT DEFAULT 'outgoing', status TEXT DEFAULT 'completed', duration_secs REAL DEFAULT 0.0, started_at TEXT, connected_at TEXT, ended_at TEXT, created_at TEXT, updated_at TEXT)",
      "CREATE TABLE IF NOT EXISTS collab_invites (id TEXT PRIMARY KEY, from_fingerprint TEXT DEFAULT '', from_display_name TEXT, group_id TEXT DEFAULT '', doc_id TEXT, item_type TEXT DEFAULT 'note', item_title TEXT, group_key_envelope TEXT, status TEXT DEFAULT 'pending', created_at TEXT, updated_at TEXT, folder_share_id TEXT, folder_name TEXT)",
      "CREATE TABLE IF NOT EXISTS shared_entities (id TEXT PRIMARY KEY, kind TEXT DEFAULT '', entity_id TEXT DEFAULT '', doc_id TEXT DEFAULT '', group_id TEXT DEFAULT '', members TEXT DEFAULT '[]', owner_fingerprint TEXT, shared_at TEXT, updated_at TEXT, folder_share_id TEXT, folder_name TEXT)",
      "CREATE TABLE IF NOT EXISTS activities (id TEXT PRIMARY KEY, type TEXT DEFAULT 'app_open', points INTEGER DEFAULT 0, timestamp TEXT NOT NULL, metadata TEXT)",
      "CREATE TABLE IF NOT EXISTS user_stats (id INTEGER PRIMARY KEY CHECK (id = 1), total_karma INTEGER DEFAULT 0, level TEXT DEFAULT 'cub', current_streak INTEGER DEFAULT 0, longest_streak INTEGER DEFAULT 0, last_active_date TEXT DEFAULT '')",
      "CREATE TABLE IF NOT EXISTS workflow_runs (id TEXT PRIMARY KEY, template_id TEXT DEFAULT '', template_name TEXT DEFAULT '', artifacts TEXT DEFAULT '[]', wizard_answers TEXT, created_at TEXT)",
      "CREATE TABLE IF NOT EXISTS media_meta (id TEXT PRIMARY KEY, mime_type TEXT, size INTEGER, cloud_key TEXT, cloud_url TEXT, synced INTEGER DEFAULT 0, created_at TEXT)",
      "CREATE TABLE IF NOT EXISTS _entity_vv (entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, vv TEXT NOT NULL, PRIMARY KEY (entity_type, entity_id))",
      "CREATE TABLE IF NOT EXISTS notifications (id TEXT PRIMARY KEY, kind TEXT NOT NULL, title TEXT DEFAULT '', body TEXT, status TEXT DEFAULT 'active', action_ref_type TEXT, action_ref_id TEXT, payload TEXT, read_at TEXT, created_at TEXT, updated_at TEXT)",
      "CREATE TABLE IF NOT EXISTS reader_annotations (id TEXT PRIMARY KEY, file_id TEXT NOT NULL, kind TEXT NOT NULL, chapter_index INTEGER DEFAULT 0, data TEXT DEFAULT '{}', created_at TEXT, updated_at TEXT)",
      "CREATE TABLE IF NOT EXISTS templates (type TEXT NOT NULL, id TEXT NOT NULL, data TEXT DEFAULT '{}', created_at TEXT, PRIMARY KEY (type, id))",
      "CREATE TABLE IF NOT EXISTS calendar_sources (id TEXT PRIMARY KEY, account_id TEXT, data TEXT DEFAULT '{}', created_at TEXT, updated_at TEXT DEFAULT " NOW ")",
      "CREATE TABLE IF NOT EXISTS integration_accounts (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', created_at TEXT, updated_at TEXT DEFAULT " NOW ")",
      "CREATE TABLE IF NOT EXISTS routine_configs (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', updated_at TEXT DEFAULT " NOW ")",
      "CREATE TABLE IF NOT EXISTS routine_entries (id TEXT PRIMARY KEY, routine_id TEXT, data TEXT DEFAULT '{}', updated_at TEXT DEFAULT " NOW ")",
      "CREATE TABLE IF NOT EXISTS subscriptions (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', updated_at TEXT DEFAULT " NOW ")",
      "CREATE TABLE IF NOT EXISTS subscription_items (id TEXT PRIMARY KEY, subscription_id TEXT, data TEXT DEFAULT '{}', updated_at TEXT DEFAULT " NOW ")",
      "CREATE TABLE IF NOT EXISTS digests (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', updated_at TEXT DEFAULT " NOW ")",
      "CREATE TABLE IF NOT EXISTS settings (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', updated_at TEXT DEFAULT " NOW ")",
      "CREATE TABLE IF NOT EXISTS oru_logs (id TEXT PRIMARY KEY, data TEXT DEFAULT '{}', created_at TEXT)",
      "CREATE TABLE snapshot_contents (id TEXT PRIMARY KEY, version INTEGER NOT NULL, projection_version INTEGER NOT NULL, canonical_hash TEXT NOT NULL, codec TEXT NOT NULL, codec_version INTEGER NOT NULL, payload TEXT NOT NULL, uncompressed_bytes INTEGER NOT NULL, encoded_bytes INTEGER NOT NULL)",
      "CREATE TABLE conflict_regions (file_id TEXT PRIMARY KEY, regions TEXT, stored_at TEXT NOT NULL)",
      "CREATE TABLE _deleted_tombstones (entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, vv TEXT, deleted_at TEXT NOT NULL, PRIMARY KEY (entity_type, entity_id))",
  };
  return tables;
}

// Indexes and triggers are those the ladder's last version holds: every
// CREATE INDEX and CREATE TRIGGER of the steps whose object is not dropped
// by a later step.
std::string finalSchemaSql() {
  // The tables go first and the indexes and triggers gathered from the ladder follow, since either
  // can be created only once its table exists. Nothing is run here: the result is one script,
  // meant for an empty database because some of the tables are created without IF NOT EXISTS.
  std::string out;
  for (std::string_view t : finalTables()) out += std::string(t) + ";\n";
  // Holds its own copies of the statements, in the order the ladder creates them. It is not
  // checked for duplicates, so an index created twice without a drop in between appears twice.
  std::vector<std::string> objects;
  // The steps have to come in ladder order, as a drop removes only what was gathered before it. An
  // index that is created, dropped and created again therefore survives once, with its latest
  // text.
  for (const MigrationStep& step : migrationSteps()) {
    std::string_view sql = step.sql;
    size_t pos = 0;
    while (pos < sql.size()) {
      // A semicolon ends a statement here only when a newline follows it. With the text A;\nB;\n
      // the first search gives 1, so stmt is A and pos becomes 2, which is the newline. The second
      // gives 4, so stmt is B once its leading newline is trimmed, and pos becomes 5.
      size_t end = sql.find(";\n", pos);
      if (sql.substr(pos).starts_with("CREATE TRIGGER")) end = sql.find("END;", pos) + 3;
      // With no further terminator, the rest of the text counts as one statement. After the last
      // terminator that rest is a lone newline, which trims to an empty stmt and matches none of
      // the branches.
      if (end == std::string_view::npos) end = sql.size();
      // The terminating semicolon at end is left out of the slice and put back when the script is
      // written. The trimming that follows is needed because a slice after the first starts with
      // the newline of the previous terminator, which would defeat the starts_with tests.
      std::string_view stmt = sql.substr(pos, end - pos);
      while (!stmt.empty() && stmt.front() == '\n') stmt.remove_prefix(1);
      // The match is literal and case-sensitive, so a ladder step has to start its statement with
      // exactly one of these phrases to be gathered. Table changes and data updates fall through,
      // since finalTables already holds their outcome for the columns.
      if (stmt.starts_with("CREATE INDEX") || stmt.starts_with("CREATE TRIGGER")) {
        objects.emplace_back(stmt);
      } else if (stmt.starts_with("DROP INDEX IF EXISTS ")) {
        // 21 is the length of the prefix tested above, including its last space, so DROP INDEX IF
        // EXISTS idx_a leaves idx_a. The number has to change together with that prefix.
        std::string name(stmt.substr(21));
        // The spaces on both sides keep a name from matching a longer one: dropping idx_a leaves
        // CREATE INDEX idx_ab ON in place. They also require the creating statement to have a
        // space after the name. All matching entries go, so repeated creations are removed
        // together.
        std::erase_if(objects, [&](const std::string& o) { return o.find(" " + name + " ") != std::string::npos; });
      } else if (stmt.starts_with("ALTER TABLE notes RENAME")) {
        // the notes indexes are dropped by name in the same step
      }
      // Steps over the semicolon but not over the newline after it. When end was set to the size
      // of the text, pos passes the size and the loop stops.
      pos = end + 1;
    }
  }
  // Indexes of tables that later steps drop.
  std::erase_if(objects, [](const std::string& o) {
    // Neither notes nor oru_sessions is in finalTables, so an index on either would make the
    // script fail for want of its table. SQLite removes indexes along with a dropped table, so the
    // ladder need not hold a DROP INDEX for the loop above to see. The bracket in the pattern
    // keeps tables whose names merely start the same way, but it also means the text must have no
    // space before it.
    return o.find(" ON notes(") != std::string::npos || o.find(" ON oru_sessions(") != std::string::npos;
  });
  for (const std::string& o : objects) out += o + ";\n";
  return out;
}

}  // namespace fg::store::sql
