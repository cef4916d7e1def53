/*
 * Wraps SQLite handles so that they are released by scope and failures come back as values. A
 * Connection prepares Statements, which bind, step and read columns; a Transaction drives its
 * Connection through exec and in_transaction. Failures read from a handle pass through one
 * rewording step, which consults a process-wide explainer. A Connection that carries a pool lease
 * is offered to its pool before it is closed.
 */
#include "platform/sqlite/sqlite.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cctype>


namespace vs::sqlite {

namespace {

std::atomic<FaultExplainer> g_explainer{nullptr};

// The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff
// gives 10, SQLITE_IOERR. Databases without a file name, such as in-memory ones, keep SQLite's
// text. Only the message is replaced, not the code.
Error explained(Error e, const char* db_file) {
  const int primary = e.sqlite_code & 0xff;
  if (primary != SQLITE_FULL && primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN) return e;
  FaultExplainer explainer = g_explainer.load(std::memory_order_acquire);
  if (explainer == nullptr || db_file == nullptr || *db_file == '\0') return e;
  if (auto text = explainer(db_file, e)) e.message = std::move(*text);
  return e;
}

// Reads the last error stored on the handle, so call it before anything else uses that handle.
// Without a handle only the general text for rc is available.
Error error_of(sqlite3* db, int rc) {
  if (db == nullptr) return Error{sqlite3_errstr(rc), rc};
  return explained(Error{sqlite3_errmsg(db), sqlite3_extended_errcode(db)}, sqlite3_db_filename(db, "main"));
}

// True for an empty range and for "; \n", but false for a comment such as "-- x".
bool only_separators(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
  }
  return true;
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  // The moved-from destructor then finalizes null, which SQLite treats as a no-op.
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// The error lives on the connection, not the statement, so another call on the same connection may
// overwrite it.
Error Statement::error() const {
  return explained(Error{sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)}, sqlite3_db_filename(db_, "main"));
}

Status Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(error());
  return {};
}

Status Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

Status Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

Status Statement::bind(int index, std::string_view value) {
  // An empty view may have a null data pointer, which SQLite would bind as NULL.
  const char* data = value.data() != nullptr ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
  // step.
  if (sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(error());
  }
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Copied before the reset, which is itself a call on the same handle. The reset ends the failed
  // run, so the statement holds no read open.
  Error e = error();
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

Status Statement::run() {
  for (;;) {
    VS_TRY_DECL(auto row, step());
    if (!row) return {};
  }
}

// sqlite3_reset alone keeps the old parameter values; clearing them makes unbound parameters NULL
// in the next run. Its result only repeats the last step's error, so it is ignored.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::bind_parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name ? name : "";
}

Kind Statement::column_kind(int col) const { return static_cast<Kind>(sqlite3_column_type(stmt_, col)); }
bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (p == nullptr) return {};
  // The byte count, taken after the conversion to text, keeps any NUL inside the value.
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string_view Statement::text_view(int col) const {
  // Text before length: the length is then that of the UTF-8 form.
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

// Keeps NULL apart from "", which text() alone would merge. The type is checked first because a
// conversion by a column read can make it undefined.
std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<int64_t> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

// ---- Connection ----

void set_fault_explainer(FaultExplainer explainer) { g_explainer.store(explainer, std::memory_order_release); }

// For example, "unable to open database file" becomes "unable to open database file: /x/y.db".
Error naming_path(Error e, std::string_view path) {
  // An error already reworded (a full disk) stays as it is.
  if ((e.sqlite_code & 0xff) == SQLITE_CANTOPEN && e.message.starts_with(sqlite3_errstr(SQLITE_CANTOPEN))) {
    e.message += ": ";
    e.message += path;
  }
  return e;
}

Result<Connection> Connection::open(const std::string& path, int flags) {
  // c_str() ends at the first NUL, so "a\0b" would open the file "a".
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(Error{"path contains a NUL byte", SQLITE_MISUSE});
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails. It owns the message, so the text is
    // copied before the close.
    Error e = db ? Error{sqlite3_errmsg(db), sqlite3_extended_errcode(db)} : error_of(nullptr, rc);
    sqlite3_close_v2(db);
    return std::unexpected(explained(naming_path(std::move(e), path), path.c_str()));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

uint64_t Connection::next_serial() {
  static std::atomic<uint64_t> last{0};
  // The increment comes first, so serials start at 1.
  return ++last;
}

// The lease moves by pointer and keeps its address, which the pool has registered with SQLite as
// the authorizer's argument.
Connection::Connection(Connection&& other) noexcept
    : db_(other.db_), serial_(other.serial_), kept_(std::move(other.kept_)), lease_(std::move(other.lease_)) {
  other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The old connection is closed or returned to its pool before its members are overwritten.
    close();
    db_ = other.db_;
    other.db_ = nullptr;
    serial_ = other.serial_;
    kept_ = std::move(other.kept_);
    lease_ = std::move(other.lease_);
  }
  return *this;
}

// Kept statements go first: close_v2 would otherwise leave the handle open behind them.
// close_v2 also rolls back an open transaction.
void Connection::close() {
  // On success the pool has moved this object into its idle list, leaving db_ null, so there is
  // nothing left to close here.
  if (db_ != nullptr && lease_ != nullptr && return_to_pool(*this)) return;
  kept_.reset();
  lease_.reset();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Connection::~Connection() { close(); }

// The exact SQL text is the key, so one extra space makes a second entry. Map nodes stay in place,
// so earlier pointers survive later additions and moves of the connection.
Result<Statement*> Connection::kept(std::string_view sql) {
  if (!kept_) kept_ = std::make_unique<std::map<std::string, Statement, std::less<>>>();
  if (auto found = kept_->find(sql); found != kept_->end()) {
    found->second.reset();
    return &found->second;
  }
  VS_TRY_DECL(auto stmt, prepare(sql));
  return &kept_->emplace(std::string(sql), std::move(stmt)).first->second;
}

// Each pass compiles one statement and continues at tail. With "BEGIN; COMMIT;" the first tail
// points to " COMMIT;" and the second to the end. Statements that ran before a failure are not
// undone here.
Status Connection::exec(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end && !only_separators(p, end)) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &raw, &tail);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    if (raw == nullptr) break;  // only comments left
    Statement stmt(db_, raw);
    VS_TRY(stmt.run());
    p = tail;
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  if (raw == nullptr) return std::unexpected(Error{"empty statement", SQLITE_MISUSE});
  // Owned before the tail is checked, so a refusal also finalizes it. "SELECT 1; " passes, "SELECT
  // 1; SELECT 2" does not.
  Statement stmt(db_, raw);
  if (tail != nullptr && !only_separators(tail, sql.data() + sql.size())) {
    return std::unexpected(Error{"more than one statement given to prepare", SQLITE_MISUSE});
  }
  return stmt;
}

Status Connection::set_busy_timeout(int milliseconds) {
  // This setting goes through the C API without a prepare, so the pool's statement watcher cannot
  // see it; the lease is marked directly.
  if (lease_) lease_->tainted = true;
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
// Counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave the number as it
// was.
int Connection::changes() const { return sqlite3_changes(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
Error Connection::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

// ---- Transaction ----

Result<Transaction> Transaction::deferred(Connection& conn) {
  // The object is made only once BEGIN has succeeded. It holds a plain pointer, so conn must
  // outlive it and not be moved meanwhile.
  VS_TRY(conn.exec("BEGIN"));
  return Transaction(&conn);
}

Result<Transaction> Transaction::immediate(Connection& conn) {
  VS_TRY(conn.exec("BEGIN IMMEDIATE"));
  return Transaction(&conn);
}

Transaction::~Transaction() { rollback(); }

// Ends the object either way: after a failure the work is rolled back, and a second commit reports
// that the transaction has already ended.
Status Transaction::commit() {
  if (conn_ == nullptr) return std::unexpected(Error{"transaction already ended", SQLITE_MISUSE});
  auto status = conn_->exec("COMMIT");
  if (!status) {
    rollback();  // a failed COMMIT may leave the transaction open
    return status;
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (conn_ == nullptr) return;
  // SQLite may already have rolled back by itself after some errors, such as a full disk; a
  // ROLLBACK would then fail.
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

}  // namespace vs::sqlite
