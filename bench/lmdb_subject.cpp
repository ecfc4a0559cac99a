// LMDB as a cookie list: the key is the ASCII-folded group, a zero byte and
// the folded cookie, with an empty value; the environment has no sync
// (MDB_NOSYNC | MDB_NOMETASYNC), and every operation is one write
// transaction. A group is a key range: its prefix ends at the zero byte, so
// no group's prefix is a prefix of another's.
//
// Two systems: LMDB as it comes, which writes its pages with pwrite from
// private buffers, and LMDB with MDB_WRITEMAP, which writes them in place
// in a shared writable map of the whole file (the file is as long as the
// map from the first open, with holes).
#include <lmdb.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "subject.h"

namespace vornelix {
namespace bench {

namespace {

// Room for far more than 100,000 entries, their free pages after churn
// included; LMDB only reserves the address space.
constexpr std::size_t kMapBytes = std::size_t{1} << 30;
constexpr unsigned kEnvFlags = MDB_NOSYNC | MDB_NOMETASYNC;
constexpr std::size_t kMaxKeyBytes = 511;  // LMDB's default limit

[[noreturn]] void Fail(const char* call, int rc) {
  throw std::runtime_error(std::string("lmdb: ") + call + ": " +
                           mdb_strerror(rc));
}

void Check(const char* call, int rc) {
  if (rc != MDB_SUCCESS) Fail(call, rc);
}

class Environment {
 public:
  Environment(const std::string& dir, unsigned extraFlags) {
    Check("mdb_env_create", mdb_env_create(&env));
    int rc = mdb_env_set_mapsize(env, kMapBytes);
    if (rc == MDB_SUCCESS) {
      rc = mdb_env_open(env, dir.c_str(), kEnvFlags | extraFlags, 0644);
    }
    if (rc != MDB_SUCCESS) {
      mdb_env_close(env);
      Fail("mdb_env_open", rc);
    }
  }
  ~Environment() { mdb_env_close(env); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  MDB_env* Get() const { return env; }

 private:
  MDB_env* env = nullptr;
};

// One write transaction, aborted unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(const Environment& env) {
    Check("mdb_txn_begin", mdb_txn_begin(env.Get(), nullptr, 0, &txn));
  }
  ~WriteTransaction() {
    if (txn) mdb_txn_abort(txn);
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  MDB_txn* Get() const { return txn; }
  void Commit() {
    int rc = mdb_txn_commit(txn);
    txn = nullptr;  // freed by the commit, whatever its result
    Check("mdb_txn_commit", rc);
  }

 private:
  MDB_txn* txn = nullptr;
};

class Cursor {
 public:
  Cursor(const WriteTransaction& txn, MDB_dbi dbi) {
    Check("mdb_cursor_open", mdb_cursor_open(txn.Get(), dbi, &cursor));
  }
  ~Cursor() { mdb_cursor_close(cursor); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  MDB_cursor* Get() const { return cursor; }

 private:
  MDB_cursor* cursor = nullptr;
};

class LmdbSubject : public Subject {
 public:
  LmdbSubject(const std::string& dir, unsigned extraFlags)
      : env(dir, extraFlags) {
    WriteTransaction txn(env);
    Check("mdb_dbi_open", mdb_dbi_open(txn.Get(), nullptr, 0, &dbi));
    txn.Commit();
  }

  bool Add(const char* group, const char* cookie) override {
    MDB_val key = Key(group, cookie);
    MDB_val value{0, nullptr};
    WriteTransaction txn(env);
    int rc = mdb_put(txn.Get(), dbi, &key, &value, MDB_NOOVERWRITE);
    if (rc == MDB_KEYEXIST) return false;  // nothing written: abort
    Check("mdb_put", rc);
    txn.Commit();
    return true;
  }

  void RemoveOne(const char* group, const char* cookie) override {
    MDB_val key = Key(group, cookie);
    WriteTransaction txn(env);
    int rc = mdb_del(txn.Get(), dbi, &key, nullptr);
    if (rc == MDB_NOTFOUND) return;
    Check("mdb_del", rc);
    txn.Commit();
  }

  // Deletes the range of keys that start with the group's prefix, seeking
  // the prefix again after each delete.
  void RemoveGroup(const char* group) override {
    MDB_val prefix = Key(group, "");  // the folded group and its zero byte
    WriteTransaction txn(env);
    {
      Cursor cursor(txn, dbi);
      for (;;) {
        MDB_val key = prefix;
        MDB_val value;
        int rc = mdb_cursor_get(cursor.Get(), &key, &value, MDB_SET_RANGE);
        if (rc == MDB_NOTFOUND || !HasPrefix(key, prefix)) break;
        Check("mdb_cursor_get", rc);
        Check("mdb_cursor_del", mdb_cursor_del(cursor.Get(), 0));
      }
    }
    txn.Commit();
  }

  void RemoveAll() override {
    WriteTransaction txn(env);
    Check("mdb_drop", mdb_drop(txn.Get(), dbi, 0));
    txn.Commit();
  }

 private:
  static bool HasPrefix(const MDB_val& key, const MDB_val& prefix) {
    return key.mv_size >= prefix.mv_size &&
           std::memcmp(key.mv_data, prefix.mv_data, prefix.mv_size) == 0;
  }

  // group, a zero byte and cookie, ASCII-folded, in keyBytes. The value
  // points into keyBytes and lasts until the next call.
  MDB_val Key(const char* group, const char* cookie) {
    std::size_t length = 0;
    length = AppendFolded(group, length);
    keyBytes[length++] = '\0';
    length = AppendFolded(cookie, length);
    return MDB_val{length, keyBytes};
  }

  std::size_t AppendFolded(const char* name, std::size_t length) {
    for (; *name; ++name) {
      if (length == kMaxKeyBytes)
        throw std::runtime_error("lmdb: key too long");
      char c = *name;
      keyBytes[length++] =
          (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return length;
  }

  Environment env;
  MDB_dbi dbi = 0;
  char keyBytes[kMaxKeyBytes + 1];
};

class LmdbSystem : public System {
 public:
  LmdbSystem(const char* name, unsigned extraFlags)
      : name(name), extraFlags(extraFlags) {}
  const char* Name() const override { return name; }
  std::unique_ptr<Subject> Open(const std::string& dir) const override {
    return std::make_unique<LmdbSubject>(dir, extraFlags);
  }
  // lock.mdb holds only the readers and the writer's mutex; a fresh one is
  // made at the first open.
  std::vector<std::string> StateFiles() const override { return {"data.mdb"}; }

 private:
  const char* name;
  unsigned extraFlags;
};

}  // namespace

std::unique_ptr<System> MakeLmdbSystem() {
  return std::make_unique<LmdbSystem>("lmdb", 0);
}

std::unique_ptr<System> MakeLmdbWritemapSystem() {
  return std::make_unique<LmdbSystem>("lmdb-wm", MDB_WRITEMAP);
}

}  // namespace bench
}  // namespace vornelix
