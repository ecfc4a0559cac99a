// SQLite as a cookie list: one table, both names COLLATE NOCASE (which folds
// ASCII letters only, as vornelix does) under UNIQUE("group", cookie),
// journal_mode=WAL, synchronous=OFF, and no explicit transactions, so every
// statement is its own implicit transaction.
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "subject.h"

namespace vornelix {
namespace bench {

namespace {

constexpr const char kFileName[] = "cookies.db";
// Writers of several processes queue on SQLite's file locks; its busy
// handler retries for this long before a statement fails.
constexpr int kBusyTimeoutMs = 60000;

constexpr const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS cookies("
    "\"group\" TEXT COLLATE NOCASE NOT NULL, "
    "cookie TEXT COLLATE NOCASE NOT NULL, "
    "UNIQUE(\"group\", cookie))";

class Connection {
 public:
  explicit Connection(const std::string& path) {
    int rc = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close(db);
      throw std::runtime_error("sqlite: open " + path + ": " + message);
    }
  }
  ~Connection() { sqlite3_close(db); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* Get() const { return db; }
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("sqlite: " + what + ": " + sqlite3_errmsg(db));
  }
  void Exec(const char* sql) const {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Fail(sql);
    }
  }

 private:
  sqlite3* db = nullptr;
};

// A prepared statement, finalised with its owner. Run binds the texts
// without copying them (they outlive the step) and resets the statement.
class Statement {
 public:
  Statement(const Connection& connection, const char* sql)
      : connection(connection) {
    if (sqlite3_prepare_v2(connection.Get(), sql, -1, &statement, nullptr) !=
        SQLITE_OK) {
      connection.Fail(sql);
    }
  }
  ~Statement() { sqlite3_finalize(statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Run(const char* first = nullptr, const char* second = nullptr) {
    if (first) sqlite3_bind_text(statement, 1, first, -1, SQLITE_STATIC);
    if (second) sqlite3_bind_text(statement, 2, second, -1, SQLITE_STATIC);
    int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) connection.Fail(sqlite3_sql(statement));
  }

 private:
  const Connection& connection;
  sqlite3_stmt* statement = nullptr;
};

class SqliteSubject : public Subject {
 public:
  explicit SqliteSubject(const std::string& dir)
      : connection(dir + "/" + kFileName) {
    sqlite3_busy_timeout(connection.Get(), kBusyTimeoutMs);
    connection.Exec("PRAGMA journal_mode=WAL");
    connection.Exec("PRAGMA synchronous=OFF");
    connection.Exec(kSchema);
    insert = Prepare("INSERT OR IGNORE INTO cookies VALUES(?, ?)");
    removeOne =
        Prepare("DELETE FROM cookies WHERE \"group\" = ? AND cookie = ?");
    removeGroup = Prepare("DELETE FROM cookies WHERE \"group\" = ?");
    removeAll = Prepare("DELETE FROM cookies");
  }

  bool Add(const char* group, const char* cookie) override {
    insert->Run(group, cookie);
    return sqlite3_changes(connection.Get()) == 1;
  }
  void RemoveOne(const char* group, const char* cookie) override {
    removeOne->Run(group, cookie);
  }
  void RemoveGroup(const char* group) override { removeGroup->Run(group); }
  void RemoveAll() override { removeAll->Run(); }

 private:
  std::unique_ptr<Statement> Prepare(const char* sql) const {
    return std::make_unique<Statement>(connection, sql);
  }

  // Declared first, so that the statements are finalised before it closes.
  Connection connection;
  std::unique_ptr<Statement> insert;
  std::unique_ptr<Statement> removeOne;
  std::unique_ptr<Statement> removeGroup;
  std::unique_ptr<Statement> removeAll;
};

class SqliteSystem : public System {
 public:
  const char* Name() const override { return "sqlite"; }
  std::unique_ptr<Subject> Open(const std::string& dir) const override {
    return std::make_unique<SqliteSubject>(dir);
  }
  // Closing the last connection checkpoints the write-ahead log into the
  // database file and deletes the log, so the one file holds the state.
  std::vector<std::string> StateFiles() const override { return {kFileName}; }
};

}  // namespace

std::unique_ptr<System> MakeSqliteSystem() {
  return std::make_unique<SqliteSystem>();
}

}  // namespace bench
}  // namespace vornelix
