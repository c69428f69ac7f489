// Per-owner account views: the snapshot of the working tables, its save, and the restore of the incoming owner's.
// This is the one module whose SQL text is composed at run time; see invariant 1 of the header.
#include "db/account_views.hpp"

#include <sqlite3.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <unordered_set>
#include <vector>

#include "core/json/json_text.hpp"
#include "db/library_database.hpp"
#include "platform/clock.hpp"
#include "sync/sync_hooks.hpp"

namespace brelm {
namespace {

namespace json = boost::json;

// These two tables get special treatment in the restore: progress rows are checked against the
// publications, and the notes take their attachment bindings with them.
constexpr std::string_view READING_PROGRESS_TABLE = "reading_progress";
constexpr std::string_view READER_NOTE_TABLE = "reader_note";

// Ownership by `unique_ptr` finalizes a statement on each early return, which the functions below
// rely on.
struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The message describes the connection's latest failure, so build the error before running other
// SQL on that connection.
LibraryError sqlite_error(sqlite3* db) { return LibraryError::database(sqlite3_errmsg(db)); }

LibraryResult<Statement> prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    // After a failed prepare `raw` is null and finalizing null does nothing, so the error message
    // is still the one from the prepare.
    sqlite3_finalize(raw);
    return sqlite_error(db);
  }
  return Statement(raw);
}

// Doubling an inner quote keeps the name one identifier: a"b becomes "a""b".
std::string quote_identifier(std::string_view identifier) {
  std::string out = "\"";
  for (const char ch : identifier) {
    out += ch;
    if (ch == '"') out += '"';
  }
  out += '"';
  return out;
}

// `present`, when given, must be as long as `columns`. For id, title, note with the mask 1,0,1 the
// result is "id","note", in the same order in which `restore_rows` binds its values.
std::string joined_columns(const std::vector<std::string>& columns, const std::vector<bool>* present = nullptr) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (present && !(*present)[i]) continue;
    if (!out.empty()) out += ",";
    out += quote_identifier(columns[i]);
  }
  return out;
}

// The live table's columns in table order; the snapshot is matched against these names only.
LibraryResult<std::vector<std::string>> table_columns(WriteTransaction& tx, std::string_view table) {
  return tx->query_rows("SELECT name FROM pragma_table_info(?1) ORDER BY cid", [](const Row& r) { return r.text(0); },
                        table);
}

// Every row of `statement` as an object whose members are the columns in ascending byte order of their names.
LibraryResult<json::array> collect_rows(sqlite3* db, sqlite3_stmt* statement, const std::vector<std::string>& columns) {
  // `order` sorts positions, not names, because values must still be fetched by their place in the
  // SELECT. For the columns title, id it holds 1, 0, so id is written first but read from position
  // 1. `columns` must therefore match the SELECT list exactly.
  std::vector<std::size_t> order(columns.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return columns[a] < columns[b]; });
  json::array rows;
  for (;;) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) return rows;
    if (step != SQLITE_ROW) return sqlite_error(db);
    json::object row;
    row.reserve(columns.size());
    for (const std::size_t c : order) {
      const int i = static_cast<int>(c);
      // A fresh value is JSON null, which is what SQL NULL and a non-finite number keep.
      json::value value;
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER: value = sqlite3_column_int64(statement, i); break;
        case SQLITE_FLOAT: {
          const double d = sqlite3_column_double(statement, i);
          // JSON has no notation for infinity, so such a number is saved as null.
          if (std::isfinite(d)) value = d;
          break;
        }
        case SQLITE_TEXT: {
          // The text is fetched before its byte count, so that the count belongs to the UTF-8
          // form. Using the count instead of a terminator keeps text with an embedded zero byte
          // whole.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
          value = utf8_lossy(std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i))));
          break;
        }
        case SQLITE_NULL: break;
        default: return LibraryError::other(ACCOUNT_VIEW_INVALID);  // BLOB: never part of a view
      }
      row.emplace(columns[c], std::move(value));
    }
    rows.push_back(std::move(row));
  }
}

// The raw handle belongs to the same connection as `tx`, so the rows include changes not yet
// committed.
LibraryResult<json::array> snapshot_table(WriteTransaction& tx, std::string_view table) {
  auto columns = table_columns(tx, table);
  if (!columns) return columns.error();
  sqlite3* db = tx->handle();
  auto statement = prepare(db, "SELECT " + joined_columns(*columns) + " FROM " + quote_identifier(table));
  if (!statement) return statement.error();
  return collect_rows(db, statement->get(), *columns);
}

// The binding rows of the notes whose ids are in the JSON array `note_ids_json`.
LibraryResult<json::array> snapshot_bindings(WriteTransaction& tx, const std::string& note_ids_json) {
  auto columns = table_columns(tx, ATTACHMENT_BINDING_TABLE);
  if (!columns) return columns.error();
  sqlite3* db = tx->handle();
  const std::string from = " FROM " + quote_identifier(ATTACHMENT_BINDING_TABLE);
  auto statement = prepare(db, "SELECT " + joined_columns(*columns) + from +
                                   " WHERE local_annotation_id IN (SELECT value FROM json_each(?1))");
  if (!statement) return statement.error();
  // The ids travel as one bound value, so the SQL stays the same for any number of notes, and an
  // empty array selects nothing. SQLITE_TRANSIENT makes SQLite take its own copy of the text.
  if (sqlite3_bind_text(statement->get(), 1, note_ids_json.data(), static_cast<int>(note_ids_json.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    return sqlite_error(db);
  }
  return collect_rows(db, statement->get(), *columns);
}

// Members are looked up by the live names; the snapshot's own names never reach the SQL text.
LibraryResult<std::string> working_snapshot_text(WriteTransaction& tx) {
  // The object built below keeps insertion order, so the sorted map decides the order of the
  // tables in the saved text.
  std::map<std::string, json::array> tables;  // ascending byte order of the table names
  for (const std::string_view table : ACCOUNT_VIEW_TABLES) {
    auto rows = snapshot_table(tx, table);
    if (!rows) return rows.error();
    tables.emplace(std::string(table), std::move(*rows));
  }
  // All bindings are saved, whichever account they belong to, and this happens before the restore
  // clears that table.
  auto bindings = snapshot_table(tx, ATTACHMENT_BINDING_TABLE);
  if (!bindings) return bindings.error();
  tables.emplace(std::string(ATTACHMENT_BINDING_TABLE), std::move(*bindings));
  json::object snapshot;
  snapshot.reserve(tables.size());
  for (auto& [name, rows] : tables) snapshot.emplace(name, std::move(rows));
  return to_json_text(snapshot);
}

// A snapshot that is no object, a missing table and a member that is no array all give null, which
// callers treat as no saved rows. The pointer leads into `snapshot`, which must outlive it.
const json::array* member_array(const json::value& snapshot, std::string_view table) {
  const json::object* object = snapshot.if_object();
  if (!object) return nullptr;
  const json::value* member = object->if_contains(table);
  return member ? member->if_array() : nullptr;
}

int bind_member(sqlite3_stmt* statement, int index, const json::value& value) {
  switch (value.kind()) {
    case json::kind::int64: return sqlite3_bind_int64(statement, index, value.get_int64());
    // SQLite integers are signed 64-bit, so an unsigned value is bound as a floating-point number.
    case json::kind::uint64: return sqlite3_bind_double(statement, index, static_cast<double>(value.get_uint64()));
    case json::kind::double_: return sqlite3_bind_double(statement, index, value.get_double());
    case json::kind::string: {
      const json::string& text = value.get_string();
      return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    // Null, booleans, arrays and objects all become NULL; the snapshot writes none of the last
    // three as a column value.
    default: return sqlite3_bind_null(statement, index);
  }
}

enum class RowCheck { none, publication_exists, note_exists };

struct RestoreRule {
  RowCheck check = RowCheck::none;
  bool keep_existing = false;  // INSERT OR IGNORE: a row already in the table wins over the saved one
};

// A false result means the row is skipped and the restore goes on; an error ends it. A missing or
// non-string id is looked up as an empty one.
LibraryResult<bool> row_admitted(WriteTransaction& tx, const json::object* element, RowCheck check) {
  if (check == RowCheck::none) return true;
  const char* key = check == RowCheck::publication_exists ? "publication_id" : "local_annotation_id";
  const json::value* id = element ? element->if_contains(key) : nullptr;
  const std::string text = id && id->is_string() ? std::string(id->get_string()) : std::string();
  if (check == RowCheck::publication_exists) return publication_exists(tx, text);
  return tx->query_row("SELECT EXISTS(SELECT 1 FROM reader_note WHERE id = ?1)",
                       [](const Row& r) { return r.integer(0) != 0; }, text);
}

// Inserts the saved rows by column name. A column the saved row lacks (added to the table after the snapshot) is
// left out of the insert, so it takes its default instead of NULL, which a NOT NULL column would refuse and so
// block every later switch of that owner.
LibraryResult<void> restore_rows(WriteTransaction& tx, std::string_view table, const std::vector<std::string>& columns,
                                 const json::array& rows, RestoreRule rule) {
  sqlite3* db = tx->handle();
  // One prepared insert is kept per set of present columns, so rows of the same shape share a
  // statement. The map owns the statements and finalizes them on every return.
  std::map<std::vector<bool>, Statement> inserts;
  const std::string verb = rule.keep_existing ? "INSERT OR IGNORE INTO " : "INSERT INTO ";
  for (const json::value& element : rows) {
    const json::object* object = element.if_object();
    auto admitted = row_admitted(tx, object, rule.check);
    if (!admitted) return admitted.error();
    if (!*admitted) continue;
    std::vector<bool> present(columns.size());
    // A saved null counts as present and is inserted as NULL; only a missing member falls back to
    // the column default. Saved members with no live column are ignored.
    for (std::size_t i = 0; i < columns.size(); ++i) present[i] = object && object->contains(columns[i]);
    auto found = inserts.find(present);
    if (found == inserts.end()) {
      const std::size_t count = static_cast<std::size_t>(std::count(present.begin(), present.end(), true));
      std::string sql = verb + quote_identifier(table);
      // With no known column an empty column list would be invalid SQL, so this form inserts a row
      // made of defaults.
      if (count == 0) {
        sql += " DEFAULT VALUES";
      } else {
        sql += "(" + joined_columns(columns, &present) + ") VALUES(?";
        for (std::size_t i = 1; i < count; ++i) sql += ",?";
        sql += ")";
      }
      auto statement = prepare(db, sql);
      if (!statement) return statement.error();
      found = inserts.emplace(present, std::move(*statement)).first;
    }
    sqlite3_stmt* insert = found->second.get();
    int index = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!present[i]) continue;
      // `index` counts only the present columns, starting from 1 as SQLite does. For the mask
      // 1,0,1 the third column goes to parameter 2. A true mask entry also means that `object` is
      // not null.
      if (bind_member(insert, ++index, object->at(columns[i])) != SQLITE_OK) return sqlite_error(db);
    }
    const int step = sqlite3_step(insert);
    // The statement is reset before the result is checked, so it is ready for the next row. A
    // reset keeps old bindings, hence the separate clear. A row passed over by INSERT OR IGNORE
    // still ends in SQLITE_DONE.
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    if (step != SQLITE_DONE) return sqlite_error(db);
  }
  return {};
}

// Ids that are not strings are left out. Without saved notes the text is an empty array, so no
// bindings are kept.
std::string note_ids_json(const json::value& snapshot) {
  json::array ids;
  if (const json::array* notes = member_array(snapshot, READER_NOTE_TABLE)) {
    for (const json::value& note : *notes) {
      const json::object* object = note.if_object();
      const json::value* id = object ? object->if_contains("id") : nullptr;
      if (id && id->is_string()) ids.push_back(*id);
    }
  }
  return to_json_text(ids);
}

LibraryResult<void> restore_bindings(WriteTransaction& tx, const json::array& kept, const json::value& target) {
  auto columns = table_columns(tx, ATTACHMENT_BINDING_TABLE);
  if (!columns) return columns.error();
  // The note check is needed although duplicates are ignored, because OR IGNORE does not cover
  // foreign key violations. The kept rows go in first, so the table's current state wins over the
  // older copy in the snapshot.
  const RestoreRule rule{RowCheck::note_exists, true};
  if (auto done = restore_rows(tx, ATTACHMENT_BINDING_TABLE, *columns, kept, rule); !done) return done.error();
  if (const json::array* saved = member_array(target, ATTACHMENT_BINDING_TABLE)) {
    return restore_rows(tx, ATTACHMENT_BINDING_TABLE, *columns, *saved, rule);
  }
  return {};
}

// Each table is emptied even when the snapshot has no rows for it, so nothing of the outgoing
// owner remains in it. An error can come after some deletes, so the caller must not commit the
// transaction then.
LibraryResult<void> restore_working_tables(WriteTransaction& tx, const json::value& target) {
  for (const std::string_view table : ACCOUNT_VIEW_TABLES) {
    auto columns = table_columns(tx, table);
    if (!columns) return columns.error();
    // The note delete cascades to the attachment bindings of every account: keep those of the notes coming back.
    // Every binding names a note, so the cascade would remove them all; removing them first spares it a scan of
    // the bindings per deleted note (no index leads with the note id).
    json::array kept;
    if (table == READER_NOTE_TABLE) {
      auto rows = snapshot_bindings(tx, note_ids_json(target));
      if (!rows) return rows.error();
      kept = std::move(*rows);
      auto cleared = tx->execute("DELETE FROM " + quote_identifier(ATTACHMENT_BINDING_TABLE));
      if (!cleared) return cleared.error();
    }
    if (auto done = tx->execute("DELETE FROM " + quote_identifier(table)); !done) return done.error();
    if (const json::array* rows = member_array(target, table)) {
      // Progress for a publication that no longer exists is dropped. Saved rows that clash on a
      // unique key fail the restore here, because nothing is ignored.
      const RestoreRule rule{table == READING_PROGRESS_TABLE ? RowCheck::publication_exists : RowCheck::none, false};
      if (auto done = restore_rows(tx, table, *columns, *rows, rule); !done) return done.error();
    }
    // The bindings follow only after the notes are in, since their admission check looks for the
    // note in the live table.
    if (table == READER_NOTE_TABLE) {
      if (auto done = restore_bindings(tx, kept, target); !done) return done.error();
    }
  }
  return {};
}

// The prefix keeps owners apart: an account with the id LOCAL gets the key ACCOUNT:LOCAL, not the
// key of local reading.
std::string owner_key_of(const std::optional<std::string>& account_id) {
  return account_id ? "ACCOUNT:" + *account_id : std::string("LOCAL");
}

}  // namespace

// Call this while the outgoing owner is still the active account: the tables are saved under the
// active owner's key, and an already switched account would return early with nothing done. The
// order is save, read, parse, then replace, so an unreadable snapshot is found before any working
// row is deleted.
LibraryResult<void> build_account_view(WriteTransaction& tx, const std::optional<std::string>& target_account_id) {
  auto active = active_account_id(tx.connection());
  if (!active) return active.error();
  if (*active == target_account_id) return {};  // the same account, or local reading to local reading

  const std::string current_key = owner_key_of(*active);
  const std::string target_key = owner_key_of(target_account_id);

  auto snapshot = working_snapshot_text(tx);
  if (!snapshot) return snapshot.error();
  auto saved = tx->execute(
      "INSERT INTO reader_account_view (owner_key, snapshot_json, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(owner_key) DO UPDATE SET snapshot_json = excluded.snapshot_json, updated_at = excluded.updated_at",
      current_key, *snapshot, now_rfc3339_utc());
  if (!saved) return saved.error();

  auto target_text = read_account_view_snapshot(tx, target_key);
  if (!target_text) return target_text.error();
  // An account without a saved view starts from the local one. Coming from local reading, that is
  // the row saved just above; coming from another account, it is the last one local reading left
  // behind.
  if (!*target_text && target_account_id) {
    target_text = read_local_account_view_snapshot(tx);
    if (!target_text) return target_text.error();
  }
  // When no snapshot is found at all, the empty object makes the restore clear the tables and
  // insert nothing.
  json::value target = json::object();
  if (*target_text) {
    auto parsed = parse_account_view_snapshot(**target_text);
    if (!parsed) return parsed.error();
    target = std::move(*parsed);
  }
  return restore_working_tables(tx, target);
}

LibraryResult<std::optional<std::string>> read_account_view_snapshot(WriteTransaction& tx, std::string_view owner_key) {
  return tx->query_optional("SELECT snapshot_json FROM reader_account_view WHERE owner_key = ?1",
                            [](const Row& r) { return r.text(0); }, owner_key);
}

LibraryResult<std::optional<std::string>> read_local_account_view_snapshot(WriteTransaction& tx) {
  // The key written out here must stay equal to what `owner_key_of` returns for no account.
  return tx->query_optional("SELECT snapshot_json FROM reader_account_view WHERE owner_key = 'LOCAL'",
                            [](const Row& r) { return r.text(0); });
}

LibraryResult<bool> publication_exists(WriteTransaction& tx, std::string_view publication_id) {
  return tx->query_row("SELECT EXISTS(SELECT 1 FROM publication WHERE id = ?1)",
                       [](const Row& r) { return r.integer(0) != 0; }, publication_id);
}

// Only the JSON syntax is checked. A text such as [] passes and later counts as a snapshot without
// tables.
LibraryResult<json::value> parse_account_view_snapshot(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return LibraryError::other(ACCOUNT_VIEW_INVALID);
  return std::move(*parsed);
}

}  // namespace brelm
