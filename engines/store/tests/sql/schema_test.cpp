// The migration ladder on a keyed SQLCipher database: from nothing, from
// every earlier version with rows in it, after a step that failed, and the
// guards that make a step safe to run on a database that is already part
// of the way there.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixture.hpp"

namespace fg::store::test {
namespace {

namespace ss = fg::store::sql;

std::string dump(host::Db& db) {
  auto d = host::schemaDump(db);
  EXPECT_TRUE(d.ok()) << d.error();
  return d.ok() ? d.value() : "";
}

// Columns (name, type, not null, default, key position) of every table, and
// the columns of every index, with trigger names: the schema as SQLite
// understands it, whatever text created it.
std::string structure(host::Db& db) {
  std::string out;
  for (const char* q : {"SELECT m.name AS t, p.cid, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk FROM sqlite_master m, "
                        "pragma_table_info(m.name) p WHERE m.type = 'table' ORDER BY m.name, p.cid",
                        "SELECT m.name AS i, m.tbl_name, x.seqno, x.name FROM sqlite_master m, pragma_index_info(m.name) x "
                        "WHERE m.type = 'index' ORDER BY m.name, x.seqno",
                        "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"}) {
    auto r = host::run(db, ss::statement(q));
    EXPECT_TRUE(r.ok()) << r.error();
    if (r.ok()) out += ferngrove::support::json::write(*r->find("rows")) + "\n";
  }
  return out;
}

std::string checkedInDump() {
  std::ifstream in(FG_SCHEMA_DUMP);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void migrate(host::Db& db, int64_t upTo = ss::kSchemaVersion) {
  auto r = host::migrate(db, upTo);
  ASSERT_TRUE(r.ok()) << r.error();
}

class Ladder : public SqlDb {};

TEST_F(Ladder, FromNothingGivesTheCheckedInSchemaAndTheFinalTables) {
  host::Db db = open();
  migrate(db);
  EXPECT_EQ(host::userVersion(db).value(), 32);
  std::string got = dump(db);
  if (std::getenv("FG_WRITE_SCHEMA_DUMP")) std::ofstream(FG_SCHEMA_DUMP) << got;
  EXPECT_EQ(got, checkedInDump());

  // The final schema written directly is the same schema.
  host::Db direct = open("direct.db");
  exec(direct, ss::finalSchemaSql());
  EXPECT_EQ(structure(db), structure(direct));

  // Run again, the ladder has nothing to do.
  migrate(db);
  EXPECT_EQ(dump(db), got);
}

// Rows written at one version, and what the later steps must make of them.
struct Seed {
  int from, to;  // the versions whose schema the insert fits
  const char* insert;
  const char* check;  // one row after the ladder
  const char* expected;
};

const Seed kSeeds[] = {
    // archived notes become deleted as of their last change; owners filled in
    {1, 12, "INSERT INTO notes (id, title, created_at, updated_at, archived) VALUES ('n1', 'Old', 'c1', 'u1', 1)",
     "SELECT title, deleted_at, profile_id FROM files WHERE id = 'n1'", "Old|u1|human"},
    {13, 14, "INSERT INTO files (id, title, created_at, updated_at, archived) VALUES ('n1', 'Old', 'c1', 'u1', 1)",
     "SELECT title, deleted_at, profile_id FROM files WHERE id = 'n1'", "Old|u1|human"},
    {1, 12, "INSERT INTO notes (id, created_at, updated_at) VALUES ('n2', 'c', 'u')",
     "SELECT deleted_at, title_locked, has_conflicts FROM files WHERE id = 'n2'", "NULL|0|0"},
    {13, 14, "INSERT INTO files (id, created_at, updated_at) VALUES ('n2', 'c', 'u')",
     "SELECT deleted_at, title_locked, has_conflicts FROM files WHERE id = 'n2'", "NULL|0|0"},
    {15, 31, "INSERT INTO files (id, created_at, updated_at, profile_id) VALUES ('n3', 'c', 'u', 'p9')",
     "SELECT profile_id, deleted_at FROM files WHERE id = 'n3'", "p9|NULL"},
    // the old event times fill the new columns
    {3, 10, "INSERT INTO events (id, start_date, end_date, reminder_minutes) VALUES ('e1', '2026-01-01', '2026-01-02', 15)",
     "SELECT start_time, end_time, reminder, profile_id, archived FROM events WHERE id = 'e1'", "2026-01-01|2026-01-02|15|human|0"},
    {11, 31, "INSERT INTO events (id, start_date, end_date, start_time) VALUES ('e2', '2026-01-01', '2026-01-02', '09:00')",
     "SELECT start_time, end_time FROM events WHERE id = 'e2'", "09:00|NULL"},
    {1, 25, "INSERT INTO tasks (id, title) VALUES ('t1', 'Task')", "SELECT profile_id, oru_access FROM tasks WHERE id = 't1'",
     "human|NULL"},
    {5, 31, "INSERT INTO tags (id, name, profile_id) VALUES ('g1', 'Tag', 'p2')", "SELECT profile_id FROM tags WHERE id = 'g1'", "p2"},
    {1, 31, "INSERT INTO links (id, source_type, source_id, target_type, target_id) VALUES ('l1', 'note', 'n', 'task', 't')",
     "SELECT edge_type, implicit, updated_at FROM links WHERE id = 'l1'", "custom|0|"},
    {1, 22, "INSERT INTO _meta (key, value) VALUES ('k', 'v')",
     "SELECT count(*) FROM sqlite_master WHERE name = '_meta'", "0"},
    {9, 23, "INSERT INTO oru_sessions (id) VALUES ('s1')", "SELECT count(*) FROM sqlite_master WHERE name = 'oru_sessions'", "0"},
    {9, 22, "INSERT INTO oru_memories (id, content, last_referenced_at) VALUES ('m1', 'fact', 'r')",
     "SELECT content, data, updated_at, confidence FROM oru_memories WHERE id = 'm1'", "fact|NULL|NULL|1.0"},
    {5, 7, "INSERT INTO profiles (id, name) VALUES ('p1', 'Ann')", "SELECT name, version, kind FROM profiles WHERE id = 'p1'", "Ann|1|human"},
    {12, 18, "INSERT INTO shared_entities (id, kind, entity_id) VALUES ('s1', 'file', 'f1')",
     "SELECT kind, owner_fingerprint, folder_name FROM shared_entities WHERE id = 's1'", "file|NULL|NULL"},
    {28, 31, "INSERT INTO snapshot_contents VALUES ('c1', 1, 1, 'h', 'plain', 1, 'p', 1, 1)",
     "SELECT canonical_hash FROM snapshot_contents WHERE id = 'c1'", "h"},
    {1, 31, "INSERT INTO _sync_state (key, value) VALUES ('cursor', '42')", "SELECT value FROM _sync_state", "42"},
};

TEST_F(Ladder, FromEveryEarlierVersionGivesTheSameSchemaWithTheRowsMoved) {
  std::string expected = checkedInDump();
  for (int from = 1; from <= 31; ++from) {
    SCOPED_TRACE("from version " + std::to_string(from));
    std::string name = "v" + std::to_string(from) + ".db";
    {
      host::Db db = open(name);
      migrate(db, from);
      EXPECT_EQ(host::userVersion(db).value(), from);
      for (const Seed& s : kSeeds)
        if (from >= s.from && from <= s.to) exec(db, s.insert);
    }
    host::Db db = open(name);  // reopened: the version is in the file
    migrate(db);
    EXPECT_EQ(dump(db), expected);
    for (const Seed& s : kSeeds)
      if (from >= s.from && from <= s.to) {
        EXPECT_EQ(row(db, s.check), s.expected) << s.insert;
      }
  }
}

// A step is one transaction: one that fails half-way leaves nothing behind,
// and once the obstacle is gone the ladder runs on from where it stopped.
TEST_F(Ladder, AStepThatFailsHalfWayIsRolledBackAndRunsAgain) {
  host::Db db = open();
  migrate(db, 30);
  exec(db, "INSERT INTO files (id, created_at, updated_at) VALUES ('f1', 'c', 'u');");
  // Step 31 adds files.has_conflicts, then creates conflict_regions, which
  // is in the way.
  exec(db, "CREATE TABLE conflict_regions (x);");
  auto failed = host::migrate(db);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("table conflict_regions already exists"), std::string::npos) << failed.error();
  EXPECT_EQ(host::userVersion(db).value(), 30);
  EXPECT_EQ(row(db, "SELECT count(*) FROM pragma_table_info('files') WHERE name = 'has_conflicts'"), "0");
  EXPECT_EQ(row(db, "SELECT count(*) FROM sqlite_master WHERE name = '_deleted_tombstones'"), "0");

  exec(db, "DROP TABLE conflict_regions;");
  migrate(db);
  EXPECT_EQ(dump(db), checkedInDump());
  EXPECT_EQ(row(db, "SELECT id, has_conflicts FROM files"), "f1|0");
}

Value found(host::Db& db, const Value& step) {
  Value f = Value::array();
  for (const Value& probe : step.find("guard_probes")->as_array()) {
    Value r = SqlDb::run(db, ss::statement(probe.as_string()));
    f.push(Value(!r.find("rows")->as_array().empty()));
  }
  Value state = Value::object();
  state.set("found", std::move(f));
  return state;
}

Value pendingFrom(int version) {
  Value state = Value::object();
  state.set("version", Value(version));
  return plan(ss::pendingMigrations(state));
}

TEST_F(Ladder, GuardedColumnsAreAddedOnlyWhereMissing) {
  host::Db db = open();
  migrate(db);
  // Step 23 again, on a database whose memories have data and updated_at.
  Value step23 = pendingFrom(22).as_array()[0];
  ASSERT_EQ(step23.find("version")->as_int(), 23);
  EXPECT_EQ(step23.find("guard_probes")->as_array().size(), 2u);
  auto text = ss::renderMigration(step23, found(db, step23));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value().find("ALTER TABLE"), std::string::npos) << text.value();
  EXPECT_NE(text.value().find("PRAGMA user_version = 23;\nRELEASE migration_23;\n"), std::string::npos);

  // Step 22 on a database without shared_entities: skipped, not failed.
  host::Db old = open("old.db");
  migrate(old, 21);
  exec(old, "DROP TABLE shared_entities;");
  Value step22 = pendingFrom(21).as_array()[0];
  auto rendered = ss::renderMigration(step22, found(old, step22));
  ASSERT_TRUE(rendered.ok());
  EXPECT_EQ(rendered.value(), "SAVEPOINT migration_22;\nPRAGMA user_version = 22;\nRELEASE migration_22;\n");
  EXPECT_TRUE(host::runScript(old, rendered.value()).ok());
  EXPECT_EQ(host::userVersion(old).value(), 22);
}

TEST(LadderPlans, StepsStatesAndTheirRefusals) {
  Value pending = pendingFrom(30);
  ASSERT_EQ(pending.as_array().size(), 2u);
  EXPECT_EQ(pending.as_array()[0].find("version")->as_int(), 31);
  EXPECT_EQ(pending.as_array()[1].find("version")->as_int(), 32);
  EXPECT_TRUE(pendingFrom(32).as_array().empty());
  EXPECT_EQ(pendingFrom(0).as_array().size(), 32u);

  struct Bad {
    const char* migration;
    const char* state;
    const char* error;
  };
  const Bad cases[] = {
      {R"({"version":99})", "null", "unknown migration version 99"},
      {R"({"version":32})", "null", "MigrationGuards: field `found` must list 1 booleans, one per guard probe"},
      {R"({"version":32})", R"({"found":[true,false]})", "MigrationGuards: field `found` must list 1 booleans, one per guard probe"},
      {R"({"version":32})", R"({"found":["no"]})", "MigrationGuards: field `found` must list 1 booleans, one per guard probe"},
      {R"({"version":"32"})", "null", "PendingMigration: field `version` must be a whole number"},
      {R"({"sql":"DROP TABLE files"})", "null", "PendingMigration: missing field `version`"},
  };
  for (const Bad& b : cases) {
    auto r = ss::renderMigration(parse(b.migration), parse(b.state));
    ASSERT_FALSE(r.ok()) << b.migration;
    EXPECT_EQ(r.error(), b.error);
  }
  // The SQL of a step is the engine's own, whatever the argument carries.
  auto r = ss::renderMigration(parse(R"({"version":30,"sql":"DROP TABLE files"})"), Value());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "SAVEPOINT migration_30;\nDROP TABLE IF EXISTS _entity_event_vv;\nPRAGMA user_version = 30;\nRELEASE migration_30;\n");
  EXPECT_FALSE(ss::pendingMigrations(parse(R"({"version":-1})")).ok());
  EXPECT_FALSE(ss::pendingMigrations(parse("[]")).ok());
}

}  // namespace
}  // namespace fg::store::test
