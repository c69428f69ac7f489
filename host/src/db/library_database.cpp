// The SQLite connection, its statement cache and the write-transaction scope (see library_database.hpp).
#include "db/library_database.hpp"

#include <sqlite3.h>

#include "core/app_state.hpp"

namespace brelm {

namespace {

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX: a missing file is created and
// the handle carries no mutex of its own (one thread per connection, invariant 1).
constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(OPEN_FLAGS == 0x8046);

// A column's value for the current row, taken with one call: each sqlite3_column_* call looks the column up (and
// settles its error state) again, which for a text and its size, or a type and a number, costs twice what reading
// them off the value does. SQLite leaves the value of sqlite3_column_value unguarded by the connection's mutex;
// ours have none (one thread per connection), so reading it is as safe as the column calls.
sqlite3_value* column_value(sqlite3_stmt* statement, int column) { return sqlite3_column_value(statement, column); }

std::string_view column_text(sqlite3_stmt* statement, int column) {
  sqlite3_value* value = column_value(statement, column);
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!bytes) return {};
  return std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

}  // namespace

bool is_valid_database_path_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == 0) return false;
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// ---- Row ----

bool Row::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
bool Row::is_text(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_TEXT; }
bool Row::is_integer(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_INTEGER; }
std::int64_t Row::integer(int column) const { return sqlite3_column_int64(statement_, column); }
double Row::real(int column) const { return sqlite3_column_double(statement_, column); }
std::string Row::text(int column) const { return std::string(column_text(statement_, column)); }
std::string_view Row::text_view(int column) const { return column_text(statement_, column); }

std::optional<std::int64_t> Row::optional_integer(int column) const {
  sqlite3_value* value = column_value(statement_, column);
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  return sqlite3_value_int64(value);
}
std::optional<double> Row::optional_real(int column) const {
  sqlite3_value* value = column_value(statement_, column);
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  return sqlite3_value_double(value);
}
std::optional<std::string> Row::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

// ---- CachedStatement ----

CachedStatement::~CachedStatement() {
  if (statement_ && owner_) owner_->give_back(std::move(sql_), statement_);
}

// ---- LibraryDatabase ----

LibraryResult<LibraryDatabase> LibraryDatabase::open(const std::filesystem::path& path,
                                                     const ConnectionOptions& options) {
  const std::string text = path.string();
  if (!is_valid_database_path_text(text)) return LibraryError::database("database path is not valid UTF-8 text");
  // SQLite counts every allocation under one process-wide mutex unless told otherwise before its first use;
  // nothing reads those counts, and connections on several threads at once (the library listing) would queue on
  // it. Where SQLite was already started by someone else the setting is refused and nothing changes.
  static const bool unmetered = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)unmetered;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(text.c_str(), &raw, OPEN_FLAGS, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return LibraryError::database(std::move(message));
  }
  LibraryDatabase db(raw);  // closes the handle on every early return below
  if (sqlite3_busy_timeout(raw, static_cast<int>(options.busy_timeout.count())) != SQLITE_OK) return db.last_error();
  // Foreign keys are a per-connection switch: the cascades and SET NULL actions of the schema depend on it.
  if (auto on = db.execute_batch("PRAGMA foreign_keys = ON"); !on) return on.error();
  return db;
}

LibraryDatabase::LibraryDatabase(LibraryDatabase&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statement_cache_(std::move(other.statement_cache_)) {
  other.statement_cache_.clear();
}

LibraryDatabase& LibraryDatabase::operator=(LibraryDatabase&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    statement_cache_ = std::move(other.statement_cache_);
    other.statement_cache_.clear();
  }
  return *this;
}

LibraryDatabase::~LibraryDatabase() { close(); }

void LibraryDatabase::close() noexcept {
  for (auto& [sql, statement] : statement_cache_) sqlite3_finalize(statement);
  statement_cache_.clear();
  // SQLite rolls back a transaction still open at close (invariant 3).
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

LibraryError LibraryDatabase::last_error() const { return LibraryError::database(sqlite3_errmsg(db_)); }

LibraryResult<void> LibraryDatabase::execute_batch(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string detail = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return LibraryError::database(std::move(detail));
}

LibraryResult<CachedStatement> LibraryDatabase::prepare(std::string_view sql) {
  std::string key(sql);
  // A statement is taken out of the cache while in use, so a query run from inside another query's row function
  // prepares a second copy instead of resetting the running one.
  if (auto found = statement_cache_.find(key); found != statement_cache_.end()) {
    sqlite3_stmt* statement = found->second;
    statement_cache_.erase(found);
    return CachedStatement(this, std::move(key), statement);
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, key.c_str(), static_cast<int>(key.size()), &statement, &tail) != SQLITE_OK) {
    return last_error();
  }
  if (!statement) return LibraryError::database("empty statement");
  if (tail && *tail != '\0' && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_finalize(statement);
    return LibraryError::database("more than one statement in a single-statement call");
  }
  return CachedStatement(this, std::move(key), statement);
}

void LibraryDatabase::give_back(std::string sql, sqlite3_stmt* statement) noexcept {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (!db_ || statement_cache_.count(sql)) {
    sqlite3_finalize(statement);
    return;
  }
  statement_cache_.emplace(std::move(sql), statement);
}

LibraryResult<void> LibraryDatabase::check_parameter_count(sqlite3_stmt* statement, std::size_t count) const {
  const auto expected = static_cast<std::size_t>(sqlite3_bind_parameter_count(statement));
  if (expected != count) {
    return LibraryError::database("wrong number of parameters: the statement takes " + std::to_string(expected) +
                                  ", " + std::to_string(count) + " given");
  }
  return {};
}

LibraryResult<std::int64_t> LibraryDatabase::step_done(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) return static_cast<std::int64_t>(sqlite3_changes64(db_));
  if (rc == SQLITE_ROW) return LibraryError::database("statement returned rows where none were expected");
  return last_error();
}

LibraryResult<bool> LibraryDatabase::step_row(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return last_error();
}

LibraryResult<void> LibraryDatabase::bind(sqlite3_stmt* s, int index, std::nullptr_t) {
  if (sqlite3_bind_null(s, index) != SQLITE_OK) return last_error();
  return {};
}
LibraryResult<void> LibraryDatabase::bind(sqlite3_stmt* s, int index, std::int64_t value) {
  if (sqlite3_bind_int64(s, index, value) != SQLITE_OK) return last_error();
  return {};
}
LibraryResult<void> LibraryDatabase::bind(sqlite3_stmt* s, int index, double value) {
  if (sqlite3_bind_double(s, index, value) != SQLITE_OK) return last_error();
  return {};
}
LibraryResult<void> LibraryDatabase::bind(sqlite3_stmt* s, int index, std::string_view value) {
  if (sqlite3_bind_text64(s, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return last_error();
  }
  return {};
}

LibraryResult<void> LibraryDatabase::set_pragma(std::string_view name, std::string_view value) {
  return execute_batch("PRAGMA " + std::string(name) + " = " + std::string(value));
}

LibraryResult<std::int64_t> LibraryDatabase::user_version() {
  return query_row("PRAGMA user_version", [](const Row& row) { return row.integer(0); });
}

LibraryResult<void> LibraryDatabase::set_user_version(std::int64_t version) {
  return set_pragma("user_version", std::to_string(version));
}

bool LibraryDatabase::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

LibraryResult<WriteTransaction> LibraryDatabase::begin_immediate() {
  if (auto begun = execute_batch("BEGIN IMMEDIATE"); !begun) return begun.error();
  return WriteTransaction(*this);
}

// ---- WriteTransaction ----

WriteTransaction::~WriteTransaction() {
  if (db_ && db_->in_transaction()) (void)db_->execute_batch("ROLLBACK");
}

LibraryResult<void> WriteTransaction::commit() {
  if (!db_) return LibraryError::database("transaction already finished");
  LibraryDatabase* db = std::exchange(db_, nullptr);
  auto committed = db->execute_batch("COMMIT");
  if (!committed && db->in_transaction()) (void)db->execute_batch("ROLLBACK");
  return committed;
}

LibraryResult<LibraryDatabase> open_connection(const AppState& state, const ConnectionOptions& options) {
  return LibraryDatabase::open(state.database_path, options);
}

LibraryResult<void> commit_transaction(WriteTransaction& transaction) { return transaction.commit(); }

LibraryResult<std::int64_t> data_version(LibraryDatabase& db) {
  return db.query_row("PRAGMA data_version", [](const Row& r) { return r.integer(0); });
}

}  // namespace brelm
