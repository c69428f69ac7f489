// The access layer over "reader.sqlite3": one `LibraryDatabase` is one SQLite connection, owned by the operation that
// opened it and closed when dropped. It runs batches, single statements with positional parameters and row queries
// through a per-connection cache of prepared statements, and begins "BEGIN IMMEDIATE" write transactions that roll
// back unless committed. Every SQLite failure comes back as `LibraryError::database(<SQLite's message>)`.
//
// Invariants:
//  1. A connection is used by one thread at a time (it is opened in SQLite's multi-thread mode, without a mutex).
//  2. At most one `WriteTransaction` is open on a connection; while it is open the connection is not in autocommit.
//  3. Nothing outlives the connection: dropping it finalizes every cached statement and rolls back an open
//     transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/library_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace brelm {

struct AppState;

inline constexpr std::chrono::milliseconds DEFAULT_BUSY_TIMEOUT{5000};
// The text of the distinct "no rows" failure of `query_row`.
inline constexpr const char* NO_ROWS_TEXT = "query returned no rows";

struct ConnectionOptions {
  // How long a statement waits for another connection's lock before it fails with SQLite's busy message.
  std::chrono::milliseconds busy_timeout = DEFAULT_BUSY_TIMEOUT;
};

// One row of a running query. Columns are read by their position in the SELECT list, converted as SQLite converts.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}
  bool is_null(int column) const;
  // The column's storage type, for readers that take no value SQLite would have to convert.
  bool is_text(int column) const;
  bool is_integer(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  // The column's text without a copy; valid until the statement steps again. Empty for NULL.
  std::string_view text_view(int column) const;
  std::optional<std::int64_t> optional_integer(int column) const;
  std::optional<double> optional_real(int column) const;
  std::optional<std::string> optional_text(int column) const;

 private:
  sqlite3_stmt* statement_;
};

// A prepared statement borrowed from the connection's cache; given back (reset, bindings cleared) when dropped.
class CachedStatement {
 public:
  CachedStatement(class LibraryDatabase* owner, std::string sql, sqlite3_stmt* statement)
      : owner_(owner), sql_(std::move(sql)), statement_(statement) {}
  CachedStatement(CachedStatement&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), sql_(std::move(other.sql_)),
        statement_(std::exchange(other.statement_, nullptr)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  ~CachedStatement();

  sqlite3_stmt* get() const { return statement_; }

 private:
  class LibraryDatabase* owner_;
  std::string sql_;
  sqlite3_stmt* statement_;
};

class WriteTransaction;

class LibraryDatabase {
 public:
  // Opens (creating when missing) the database file with read-write, create, URI and no-mutex flags, sets the busy
  // timeout and turns foreign keys on. A path that is not valid UTF-8 or holds a NUL opens nothing.
  static LibraryResult<LibraryDatabase> open(const std::filesystem::path& path, const ConnectionOptions& options = {});

  LibraryDatabase(LibraryDatabase&& other) noexcept;
  LibraryDatabase& operator=(LibraryDatabase&& other) noexcept;
  LibraryDatabase(const LibraryDatabase&) = delete;
  LibraryDatabase& operator=(const LibraryDatabase&) = delete;
  ~LibraryDatabase();

  // Runs fixed SQL text of several statements in order, stopping at the first failure; rows are ignored. Never pass
  // text that holds runtime values: those go through the parameters of `execute` and the queries.
  LibraryResult<void> execute_batch(std::string_view sql);

  // Binds ?1, ?2, ... and steps once. Returns the number of rows changed; a statement that yields a row is an error.
  template <class... Args>
  LibraryResult<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto statement = prepare_bound(sql, sizeof...(Args), args...);
    if (!statement) return statement.error();
    return step_done(statement->get());
  }

  // The first row mapped by `map`; no row is the distinct error NO_ROWS_TEXT (use `query_optional` to accept absence).
  template <class Map, class... Args>
  auto query_row(std::string_view sql, Map&& map, const Args&... args)
      -> LibraryResult<std::invoke_result_t<Map&, const Row&>> {
    auto row = query_optional(sql, std::forward<Map>(map), args...);
    if (!row) return row.error();
    if (!*row) return LibraryError::database(NO_ROWS_TEXT);
    return std::move(**row);
  }

  template <class Map, class... Args>
  auto query_optional(std::string_view sql, Map&& map, const Args&... args)
      -> LibraryResult<std::optional<std::invoke_result_t<Map&, const Row&>>> {
    auto statement = prepare_bound(sql, sizeof...(Args), args...);
    if (!statement) return statement.error();
    auto has_row = step_row(statement->get());
    if (!has_row) return has_row.error();
    if (!*has_row) return std::optional<std::invoke_result_t<Map&, const Row&>>{};
    return std::optional<std::invoke_result_t<Map&, const Row&>>{map(Row(statement->get()))};
  }

  template <class Map, class... Args>
  auto query_rows(std::string_view sql, Map&& map, const Args&... args)
      -> LibraryResult<std::vector<std::invoke_result_t<Map&, const Row&>>> {
    std::vector<std::invoke_result_t<Map&, const Row&>> rows;
    auto done = for_each_row(sql, [&](const Row& r) { rows.push_back(map(r)); }, args...);
    if (!done) return done.error();
    return rows;
  }

  // Hands every row to `visit` in turn, for callers that gather rows into something other than a plain list.
  template <class Visit, class... Args>
  LibraryResult<void> for_each_row(std::string_view sql, Visit&& visit, const Args&... args) {
    auto statement = prepare_bound(sql, sizeof...(Args), args...);
    if (!statement) return statement.error();
    for (;;) {
      auto has_row = step_row(statement->get());
      if (!has_row) return has_row.error();
      if (!*has_row) return {};
      visit(Row(statement->get()));
    }
  }

  // "PRAGMA <name> = <value>" with names and values from code only; a row the pragma answers with is ignored.
  LibraryResult<void> set_pragma(std::string_view name, std::string_view value);
  LibraryResult<std::int64_t> user_version();
  LibraryResult<void> set_user_version(std::int64_t version);

  // True while a transaction is open (SQLite's autocommit flag is off).
  bool in_transaction() const;
  // "BEGIN IMMEDIATE": takes the write lock now, waiting up to the busy timeout for another writer.
  LibraryResult<WriteTransaction> begin_immediate();

  sqlite3* handle() const { return db_; }

 private:
  friend class CachedStatement;
  explicit LibraryDatabase(sqlite3* db) : db_(db) {}

  void close() noexcept;
  LibraryResult<CachedStatement> prepare(std::string_view sql);
  void give_back(std::string sql, sqlite3_stmt* statement) noexcept;
  LibraryError last_error() const;

  template <class... Args>
  LibraryResult<CachedStatement> prepare_bound(std::string_view sql, std::size_t count, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) return statement.error();
    if (auto ok = check_parameter_count(statement->get(), count); !ok) return ok.error();
    int index = 0;
    LibraryResult<void> bound{};
    ((bound = bound ? bind(statement->get(), ++index, args) : bound), ...);
    if (!bound) return bound.error();
    return statement;
  }

  LibraryResult<void> check_parameter_count(sqlite3_stmt* statement, std::size_t count) const;
  LibraryResult<std::int64_t> step_done(sqlite3_stmt* statement);
  LibraryResult<bool> step_row(sqlite3_stmt* statement);

  LibraryResult<void> bind(sqlite3_stmt* s, int index, std::nullptr_t);
  LibraryResult<void> bind(sqlite3_stmt* s, int index, std::int64_t value);
  LibraryResult<void> bind(sqlite3_stmt* s, int index, int value) { return bind(s, index, std::int64_t{value}); }
  LibraryResult<void> bind(sqlite3_stmt* s, int index, bool value) { return bind(s, index, std::int64_t{value}); }
  LibraryResult<void> bind(sqlite3_stmt* s, int index, double value);
  LibraryResult<void> bind(sqlite3_stmt* s, int index, std::string_view value);
  LibraryResult<void> bind(sqlite3_stmt* s, int index, const std::string& value) {
    return bind(s, index, std::string_view(value));
  }
  LibraryResult<void> bind(sqlite3_stmt* s, int index, const char* value) {
    return bind(s, index, std::string_view(value));
  }
  template <class T>
  LibraryResult<void> bind(sqlite3_stmt* s, int index, const std::optional<T>& value) {
    if (!value) return bind(s, index, nullptr);
    return bind(s, index, *value);
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statement_cache_;
};

// A "BEGIN IMMEDIATE" scope. Dropped without `commit`, it rolls the transaction back (an error of that ROLLBACK is
// dropped), so an early return on an error or an exception leaves no partial change.
class WriteTransaction {
 public:
  explicit WriteTransaction(LibraryDatabase& db) : db_(&db) {}
  WriteTransaction(WriteTransaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  WriteTransaction(const WriteTransaction&) = delete;
  ~WriteTransaction();

  LibraryDatabase& connection() const { return *db_; }
  LibraryDatabase* operator->() const { return db_; }

  // "COMMIT"; when it fails and the transaction is still open, "ROLLBACK" and COMMIT's error.
  LibraryResult<void> commit();

 private:
  LibraryDatabase* db_;  // null once committed or moved from
};

// The one way of opening the library database: the database path of the state.
LibraryResult<LibraryDatabase> open_connection(const AppState& state, const ConnectionOptions& options = {});
LibraryResult<void> commit_transaction(WriteTransaction& transaction);

// SQLite's "PRAGMA data_version" on `db`: it changes whenever another connection committed since `db` last read it,
// so an equal number means the database reads as before.
LibraryResult<std::int64_t> data_version(LibraryDatabase& db);

// Runs `work(transaction)` inside one write transaction and commits when it succeeds. A failure, or an exception
// thrown by `work`, rolls everything back and comes back as the error.
template <class Work>
LibraryResult<void> with_write_transaction(LibraryDatabase& db, Work&& work) {
  auto transaction = db.begin_immediate();
  if (!transaction) return transaction.error();
  try {
    LibraryResult<void> done = work(*transaction);
    if (!done) return done.error();
  } catch (const std::exception& e) {
    return LibraryError::database(e.what());
  } catch (...) {
    return LibraryError::database("unexpected failure inside a write transaction");
  }
  return transaction->commit();
}

// True when `text` is well-formed UTF-8 without a NUL.
bool is_valid_database_path_text(std::string_view text);

}  // namespace brelm
