#include "platform/registry.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>

#include "platform/byte_order.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 30000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL,"
    "  data BLOB NOT NULL, PRIMARY KEY(key, fold));";

// Splits "A\B\\C" into its non-empty components.
std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('\\', start), path.size());
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

fs::path HivePath(Hive hive) {
    return hive == Hive::LocalMachine ? HklmHivePath() : HkcuHivePath();
}

ErrorCode FromSqlite(int rc) {
    // A writer died in the middle of a commit and left its journal: the hive holds half a commit
    // until a process that may write it rolls the journal back. Reading it now would read wrong
    // data, so the read fails; it is not "missing".
    if (rc == SQLITE_READONLY_ROLLBACK)
        return ERROR_CANTREAD;
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return ERROR_SUCCESS;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_CANTOPEN:
            return ERROR_CANTOPEN;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ERROR_BADDB;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_LOCK_VIOLATION;
        default:
            return ERROR_CANTWRITE;
    }
}

// A connection's prepared statements, kept for its lifetime: parsing SQL costs more than
// running these small queries. Keyed by the SQL literal.
class StatementCache {
  public:
    StatementCache() = default;
    ~StatementCache() { Clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    void Attach(sqlite3* db) { db_ = db; }
    sqlite3_stmt* Get(const char* sql, int& rc) {
        if (const auto it = stmts_.find(sql); it != stmts_.end()) {
            rc = SQLITE_OK;
            return it->second;
        }
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc == SQLITE_OK)
            stmts_[sql] = stmt;
        return stmt;
    }
    void Clear() {
        for (auto& [sql, stmt] : stmts_)
            sqlite3_finalize(stmt);
        stmts_.clear();
    }

  private:
    sqlite3* db_ = nullptr;
    std::map<const char*, sqlite3_stmt*> stmts_;
};

// One use of a cached statement, reset for the next use when it leaves scope.
class Statement {
  public:
    Statement(StatementCache& cache, const char* sql) { stmt_ = cache.Get(sql, rc_); }
    ~Statement() {
        if (stmt_ == nullptr)
            return;
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK; }
    int prepareResult() const { return rc_; }
    Statement& Bind(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& Bind(int i, const std::string& v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int i, std::span<const std::uint8_t> v) {
        // A zero-length blob still has to be a blob, not NULL.
        static const std::uint8_t kEmpty = 0;
        sqlite3_bind_blob(stmt_, i, v.empty() ? &kEmpty : v.data(), static_cast<int>(v.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    int Step() { return sqlite3_step(stmt_); }
    // The full result of the last step, with its extended code (a hot journal, for instance).
    int ExtendedResult() const { return sqlite3_extended_errcode(sqlite3_db_handle(stmt_)); }
    std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string Text(int col) const {
        const auto* p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    std::vector<std::uint8_t> Blob(int col) const {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
        return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

}  // namespace

// One connection to a hive's database, closed when the key is closed.
class HiveConnection {
  public:
    ~HiveConnection() {
        stmts_.Clear();
        sqlite3_close_v2(db_);
    }

    // Values read through RegGetValue, valid while the database's change counter (bytes 24-27
    // of its header, raised by every commit) stays the same. Reading the counter takes one
    // system call where a locked read takes a dozen. Without the lock a read may see the counter
    // of just before a commit; serving the value of just before that commit is then correct.
    std::optional<std::uint32_t> ChangeCounter() const {
        std::uint8_t b[4];
        if (!counterFd_.valid() || ::pread(counterFd_.get(), b, 4, 24) != 4)
            return std::nullopt;
        return platform::LoadBe<std::uint32_t>(b);
    }
    std::optional<RegValue>* Cached(std::uint32_t counter, const std::string& key) {
        if (counter != cacheCounter_) {
            valueCache_.clear();
            cacheCounter_ = counter;
            return nullptr;
        }
        const auto it = valueCache_.find(key);
        return it == valueCache_.end() ? nullptr : &it->second;
    }
    void Remember(std::uint32_t counter, const std::string& key, std::optional<RegValue> value) {
        if (counter != cacheCounter_ || valueCache_.size() >= kValueCacheEntries)
            return;
        valueCache_.emplace(key, std::move(value));
    }

    // Opens a hive, reusing this thread's connection to it when the file is still the same one.
    static ErrorCode Open(Hive hive, bool writable, std::shared_ptr<HiveConnection>& out) {
        const fs::path path = HivePath(hive);
        struct stat st {};
        const bool present = ::stat(path.c_str(), &st) == 0;
        if (present) {
            if (auto cached = FromCache(path.string(), writable, st)) {
                out = std::move(cached);
                return ERROR_SUCCESS;
            }
        }
        std::unique_ptr<HiveConnection> conn;
        const ErrorCode err = OpenNew(hive, path, writable, conn);
        if (err != ERROR_SUCCESS)
            return err;
        out = std::shared_ptr<HiveConnection>(std::move(conn));
        if (::stat(path.c_str(), &st) == 0)
            AddToCache(path.string(), writable, st, out);
        return ERROR_SUCCESS;
    }

    static ErrorCode OpenNew(Hive hive, const fs::path& path, bool writable,
                             std::unique_ptr<HiveConnection>& out) {
        std::error_code ec;
        if (!writable && !fs::exists(path, ec))
            return ERROR_FILE_NOT_FOUND;
        if (writable) {
            // The machine hive is world-readable so every user's client can read its settings.
            const unsigned mode = hive == Hive::LocalMachine ? 0755 : 0700;
            if (!EnsureFolder(path.parent_path(), mode))
                return ERROR_ACCESS_DENIED;
        }
        if (writable && !fs::exists(path, ec)) {
            if (const ErrorCode err = CreateHive(hive, path); err != ERROR_SUCCESS)
                return err;
        }
        // A hive comes into place whole (CreateHive), so an empty file is what is left of a
        // machine hive that was cut off: opening it would silently make it a new, empty hive and
        // every setting would read as its default.
        if (hive == Hive::LocalMachine && fs::file_size(path, ec) == 0 && !ec)
            return ERROR_BADDB;
        auto conn = std::unique_ptr<HiveConnection>(new HiveConnection());
        const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
        int rc = sqlite3_open_v2(path.c_str(), &conn->db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            return (rc & 0xFF) == SQLITE_CANTOPEN && writable && ::access(path.c_str(), W_OK) != 0
                       ? ERROR_ACCESS_DENIED
                       : FromSqlite(rc);
        }
        conn->stmts_.Attach(conn->db_);
        sqlite3_busy_timeout(conn->db_, kBusyTimeoutMs);
        if (writable) {
            // Opening read-write succeeds on a read-only file; writing would then fail late.
            if (::access(path.c_str(), W_OK) != 0)
                return ERROR_ACCESS_DENIED;
            rc = sqlite3_exec(conn->db_, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                rc = conn->Exec(kSchema);
            if (rc != SQLITE_OK)
                return FromSqlite(rc);
        }
        conn->counterFd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        out = std::move(conn);
        return ERROR_SUCCESS;
    }

    // Makes a new hive with its tables in a file of its own and links it into place, so that no
    // process ever sees a hive file that is still empty; when another process was first, its
    // hive stays.
    static ErrorCode CreateHive(Hive hive, const fs::path& path) {
        std::string temp = path.string() + ".new-XXXXXX";
        const int fd = ::mkstemp(temp.data());
        if (fd < 0)
            return errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED
                                                                       : ERROR_CANTWRITE;
        ::fchmod(fd, hive == Hive::LocalMachine ? 0644 : 0600);
        ::close(fd);
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        ErrorCode err = FromSqlite(rc);
        if (err == ERROR_SUCCESS && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
            err = ERROR_CANTWRITE;
        ::unlink(temp.c_str());
        return err;
    }

    sqlite3* db() const { return db_; }
    StatementCache& stmts() { return stmts_; }

    int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

    // Runs body inside a write transaction; commits only when it answers ERROR_SUCCESS.
    ErrorCode Write(const std::function<ErrorCode()>& body) {
        int rc = Exec("BEGIN IMMEDIATE;");
        if (rc != SQLITE_OK)
            return FromSqlite(rc);
        const ErrorCode err = body();
        if (err != ERROR_SUCCESS) {
            Exec("ROLLBACK;");
            return err;
        }
        rc = Exec("COMMIT;");
        if (rc != SQLITE_OK) {
            Exec("ROLLBACK;");
            return FromSqlite(rc);
        }
        return ERROR_SUCCESS;
    }

    // The result of a statement that could not run, with its extended code where SQLite kept it.
    ErrorCode Failure(int rc) const {
        const int extended = sqlite3_extended_errcode(db_);
        return FromSqlite((extended & 0xFF) == (rc & 0xFF) ? extended : rc);
    }

    // Finds the child of parent with the given name: id is 0 when there is none. A hive that
    // cannot be read answers its error, never "absent".
    ErrorCode FindChild(std::int64_t parent, const std::string& name, std::int64_t& id) {
        id = 0;
        Statement st(stmts_, "SELECT id FROM keys WHERE parent=? AND fold=?;");
        if (!st.ok())
            return PrepareFailure(st.prepareResult());
        st.Bind(1, parent).Bind(2, FoldCase(name));
        const int rc = st.Step();
        if (rc == SQLITE_ROW)
            id = st.Int(0);
        else if (rc != SQLITE_DONE)
            return Failure(rc);
        return ERROR_SUCCESS;
    }

    // A statement that does not compile on a hive that opened: its tables are missing (the
    // hive is damaged) or it cannot be read at all.
    ErrorCode PrepareFailure(int rc) const {
        const ErrorCode err = Failure(rc);
        return err == ERROR_CANTWRITE ? ERROR_BADDB : err;
    }

    bool KeyExists(std::int64_t id) { return KeyState(id) == ERROR_SUCCESS; }

    // ERROR_SUCCESS for a live key, ERROR_KEY_DELETED for a deleted one, else why the hive
    // could not say.
    ErrorCode KeyState(std::int64_t id) {
        if (id == 0)
            return ERROR_SUCCESS;
        Statement st(stmts_, "SELECT 1 FROM keys WHERE id=?;");
        if (!st.ok())
            return PrepareFailure(st.prepareResult());
        st.Bind(1, id);
        const int rc = st.Step();
        if (rc == SQLITE_ROW)
            return ERROR_SUCCESS;
        return rc == SQLITE_DONE ? ERROR_KEY_DELETED : Failure(rc);
    }

    ErrorCode Walk(std::int64_t from, const std::vector<std::string>& parts, std::int64_t& id) {
        id = from;
        for (const auto& part : parts) {
            if (const ErrorCode err = FindChild(id, part, id); err != ERROR_SUCCESS)
                return err;
            if (id == 0)
                return ERROR_FILE_NOT_FOUND;
        }
        return ERROR_SUCCESS;
    }

    // Deletes a key with everything below it. The tree is gathered level by level rather than
    // by recursion, so a hive of any depth costs memory for its keys, never stack.
    ErrorCode DeleteKeyRecursive(std::int64_t id) {
        std::vector<std::int64_t> keys{id};
        for (std::size_t next = 0; next < keys.size(); ++next) {
            Statement st(stmts_, "SELECT id FROM keys WHERE parent=?;");
            if (!st.ok())
                return PrepareFailure(st.prepareResult());
            st.Bind(1, keys[next]);
            int rc;
            while ((rc = st.Step()) == SQLITE_ROW)
                keys.push_back(st.Int(0));
            if (rc != SQLITE_DONE)
                return Failure(rc);
        }
        for (const std::int64_t key : keys) {
            Statement dv(stmts_, "DELETE FROM vals WHERE key=?;");
            dv.Bind(1, key);
            if (const int rc = dv.Step(); rc != SQLITE_DONE)
                return Failure(rc);
            Statement dk(stmts_, "DELETE FROM keys WHERE id=?;");
            dk.Bind(1, key);
            if (const int rc = dk.Step(); rc != SQLITE_DONE)
                return Failure(rc);
        }
        return ERROR_SUCCESS;
    }

  private:
    HiveConnection() = default;

    // Opening a database costs far more than a query, and the client and the daemon ask the
    // same hive again and again: each thread keeps its last few connections. A connection is
    // reused only for the same file (device and inode) and never across a fork.
    struct CacheEntry {
        std::string path;
        bool writable;
        dev_t dev;
        ino_t ino;
        std::shared_ptr<HiveConnection> conn;
    };
    struct Cache {
        unsigned forkGeneration = 0;
        std::vector<CacheEntry> entries;
    };
    static constexpr std::size_t kCacheEntries = 8;
    // Counts the forks this process went through, so a child never uses its parent's
    // connections (cheaper than asking for the process id on every call).
    static std::atomic<unsigned>& ForkGeneration() {
        static std::atomic<unsigned> generation{0};
        static const int registered = pthread_atfork(nullptr, nullptr, [] { ++ForkGeneration(); });
        (void)registered;
        return generation;
    }
    static Cache& ThreadCache() {
        thread_local Cache cache;
        const unsigned generation = ForkGeneration().load();
        if (cache.forkGeneration != generation) {
            cache.entries.clear();
            cache.forkGeneration = generation;
        }
        return cache;
    }
    static std::shared_ptr<HiveConnection> FromCache(const std::string& path, bool writable,
                                                     const struct stat& st) {
        for (const auto& e : ThreadCache().entries) {
            if (e.path == path && e.writable == writable && e.dev == st.st_dev &&
                e.ino == st.st_ino)
                return e.conn;
        }
        return nullptr;
    }
    static void AddToCache(const std::string& path, bool writable, const struct stat& st,
                           const std::shared_ptr<HiveConnection>& conn) {
        auto& entries = ThreadCache().entries;
        std::erase_if(
            entries, [&](const CacheEntry& e) { return e.path == path && e.writable == writable; });
        if (entries.size() >= kCacheEntries)
            entries.erase(entries.begin());
        entries.push_back({path, writable, st.st_dev, st.st_ino, conn});
    }

    static constexpr std::size_t kValueCacheEntries = 256;
    sqlite3* db_ = nullptr;
    StatementCache stmts_;
    UniqueFd counterFd_;
    std::uint32_t cacheCounter_ = 0;
    std::map<std::string, std::optional<RegValue>> valueCache_;
};

RegKey::RegKey() = default;
RegKey::~RegKey() = default;
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;

void RegKey::Close() {
    conn_.reset();
}

ErrorCode RegKey::CheckAlive() const {
    if (!conn_)
        return ERROR_INVALID_HANDLE;
    return conn_->KeyState(id_);
}

namespace {

// A process that may write the hive rolls back the journal a writer left when it died in the
// middle of a commit: opening the hive read-write does it. Readers that may not write keep
// failing until such a process comes (the daemon, tkreg, the service).
bool RecoverHive(Hive hive) {
    const fs::path path = HivePath(hive);
    if (::access(path.c_str(), W_OK) != 0)
        return false;
    std::unique_ptr<HiveConnection> conn;
    return HiveConnection::OpenNew(hive, path, true, conn) == ERROR_SUCCESS;
}

// Runs a read, and once more after recovering the hive when it met a dead writer's journal.
template <typename Read>
ErrorCode ReadRecovering(Hive hive, Read&& read) {
    const ErrorCode err = read();
    if (err != ERROR_CANTREAD || !RecoverHive(hive))
        return err;
    return read();
}

ErrorCode OpenKeyOnce(Hive hive, std::string_view path, RegAccess access, RegKey& out);
ErrorCode GetValueOnce(Hive hive, std::string_view path, std::string_view name, RegValue& out);

}  // namespace

ErrorCode RegOpenKey(Hive hive, std::string_view path, RegAccess access, RegKey& out) {
    return ReadRecovering(hive, [&] { return OpenKeyOnce(hive, path, access, out); });
}

ErrorCode RegGetValue(Hive hive, std::string_view path, std::string_view name, RegValue& out) {
    return ReadRecovering(hive, [&] { return GetValueOnce(hive, path, name, out); });
}

namespace {

ErrorCode OpenKeyOnce(Hive hive, std::string_view path, RegAccess access, RegKey& out) {
    out.Close();
    std::shared_ptr<HiveConnection> conn;
    if (const ErrorCode err = HiveConnection::Open(hive, access != RegAccess::Read, conn);
        err != ERROR_SUCCESS)
        return err;
    std::int64_t id = 0;
    // One read transaction for the whole walk takes the file lock once, not once per key.
    const bool inTransaction = conn->Exec("BEGIN;") == SQLITE_OK;
    const ErrorCode err = conn->Walk(0, SplitPath(path), id);
    if (inTransaction)
        conn->Exec("COMMIT;");
    if (err != ERROR_SUCCESS)
        return err;
    out.Adopt(std::move(conn), id, access);
    return ERROR_SUCCESS;
}

ErrorCode GetValueOnce(Hive hive, std::string_view path, std::string_view name, RegValue& out) {
    std::shared_ptr<HiveConnection> conn;
    if (const ErrorCode err = HiveConnection::Open(hive, false, conn); err != ERROR_SUCCESS)
        return err;
    // Key and value names fold to one cache key; a NUL cannot occur in either.
    const std::string cacheKey = FoldCase(path) + std::string(1, '\0') + FoldCase(name);
    const auto counter = conn->ChangeCounter();
    if (counter) {
        if (const auto* hit = conn->Cached(*counter, cacheKey)) {
            if (!*hit)
                return ERROR_FILE_NOT_FOUND;
            out = **hit;
            return ERROR_SUCCESS;
        }
    }
    // The key walk and the value read under one file lock.
    const bool inTransaction = conn->Exec("BEGIN;") == SQLITE_OK;
    std::int64_t id = 0;
    ErrorCode err = conn->Walk(0, SplitPath(path), id);
    if (err == ERROR_SUCCESS) {
        Statement st(conn->stmts(), "SELECT type, data FROM vals WHERE key=? AND fold=?;");
        if (!st.ok()) {
            err = conn->PrepareFailure(st.prepareResult());
        } else {
            st.Bind(1, id).Bind(2, FoldCase(name));
            const int rc = st.Step();
            if (rc == SQLITE_ROW) {
                out.type = static_cast<std::uint32_t>(st.Int(0));
                out.data = st.Blob(1);
            } else {
                err = rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : conn->Failure(rc);
            }
        }
    }
    if (inTransaction)
        conn->Exec("COMMIT;");
    if (counter && (err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND))
        conn->Remember(*counter, cacheKey,
                       err == ERROR_SUCCESS ? std::optional<RegValue>(out) : std::nullopt);
    return err;
}

}  // namespace

ErrorCode RegCreateKey(Hive hive, std::string_view path, RegAccess access, RegKey& out,
                       bool* created) {
    out.Close();
    if (access == RegAccess::Read) {
        // Creating needs write access even when the caller only wants to read.
        const ErrorCode err = RegOpenKey(hive, path, access, out);
        if (err != ERROR_FILE_NOT_FOUND) {
            if (created)
                *created = false;
            return err;
        }
    }
    std::shared_ptr<HiveConnection> conn;
    if (const ErrorCode err = HiveConnection::Open(hive, true, conn); err != ERROR_SUCCESS)
        return err;
    std::int64_t id = 0;
    bool made = false;
    const auto parts = SplitPath(path);
    if (parts.size() > kMaxRegKeyDepth)
        return ERROR_BADKEY;
    const ErrorCode err = conn->Write([&]() -> ErrorCode {
        for (const auto& part : parts) {
            std::int64_t child = 0;
            if (const ErrorCode found = conn->FindChild(id, part, child); found != ERROR_SUCCESS)
                return found;
            if (child == 0) {
                Statement st(conn->stmts(), "INSERT INTO keys(parent, name, fold) VALUES(?,?,?);");
                st.Bind(1, id).Bind(2, part).Bind(3, FoldCase(part));
                if (const int rc = st.Step(); rc != SQLITE_DONE)
                    return FromSqlite(rc);
                child = sqlite3_last_insert_rowid(conn->db());
                made = true;
            }
            id = child;
        }
        return ERROR_SUCCESS;
    });
    if (err != ERROR_SUCCESS)
        return err;
    if (created)
        *created = made;
    out.Adopt(std::move(conn), id, access);
    return ERROR_SUCCESS;
}

ErrorCode RegKey::QueryValue(std::string_view name, RegValue& out) const {
    if (!conn_)
        return ERROR_INVALID_HANDLE;
    Statement st(conn_->stmts(), "SELECT type, data FROM vals WHERE key=? AND fold=?;");
    if (!st.ok())
        return conn_->PrepareFailure(st.prepareResult());
    st.Bind(1, id_).Bind(2, FoldCase(name));
    // A value of a deleted key is gone with it, so only a miss needs to ask whether the key lives.
    if (const int rc = st.Step(); rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE)
            return conn_->Failure(rc);
        const ErrorCode alive = CheckAlive();
        return alive != ERROR_SUCCESS ? alive : ERROR_FILE_NOT_FOUND;
    }
    out.type = static_cast<std::uint32_t>(st.Int(0));
    out.data = st.Blob(1);
    return ERROR_SUCCESS;
}

ErrorCode RegKey::WriteInKey(const std::function<ErrorCode()>& body) {
    if (!conn_)
        return ERROR_INVALID_HANDLE;
    if (access_ == RegAccess::Read)
        return ERROR_ACCESS_DENIED;
    return conn_->Write([&]() -> ErrorCode {
        if (!conn_->KeyExists(id_))
            return ERROR_KEY_DELETED;
        return body();
    });
}

ErrorCode RegKey::SetValue(std::string_view name, std::uint32_t type,
                           std::span<const std::uint8_t> data) {
    const std::string n(name);
    return WriteInKey([&]() -> ErrorCode {
        // The name keeps the case of its first writer, as Windows keeps it.
        Statement st(
            conn_->stmts(),
            "INSERT INTO vals(key, name, fold, type, data) VALUES(?,?,?,?,?) "
            "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data;");
        st.Bind(1, id_).Bind(2, n).Bind(3, FoldCase(n)).Bind(4, std::int64_t{type}).Bind(5, data);
        const int rc = st.Step();
        return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
    });
}

ErrorCode RegKey::DeleteValue(std::string_view name) {
    return WriteInKey([&]() -> ErrorCode {
        Statement st(conn_->stmts(), "DELETE FROM vals WHERE key=? AND fold=?;");
        st.Bind(1, id_).Bind(2, FoldCase(name));
        if (const int rc = st.Step(); rc != SQLITE_DONE)
            return FromSqlite(rc);
        return sqlite3_changes(conn_->db()) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

ErrorCode RegKey::DeleteBelow(std::string_view subpath, bool onlyWithoutSubkeys) {
    return WriteInKey([&]() -> ErrorCode {
        std::int64_t target = 0;
        const auto parts = SplitPath(subpath);
        if (parts.empty())
            return ERROR_INVALID_PARAMETER;
        if (const ErrorCode err = conn_->Walk(id_, parts, target); err != ERROR_SUCCESS)
            return err;
        if (onlyWithoutSubkeys) {
            Statement children(conn_->stmts(), "SELECT 1 FROM keys WHERE parent=? LIMIT 1;");
            children.Bind(1, target);
            if (children.Step() == SQLITE_ROW)
                return ERROR_ACCESS_DENIED;
        }
        return conn_->DeleteKeyRecursive(target);
    });
}

ErrorCode RegKey::DeleteSubkey(std::string_view subpath) {
    return DeleteBelow(subpath, true);
}

ErrorCode RegKey::DeleteTree(std::string_view subpath) {
    return DeleteBelow(subpath, false);
}

ErrorCode RegKey::EnumNames(const char* sql, std::vector<std::string>& names) const {
    names.clear();
    if (const ErrorCode err = CheckAlive(); err != ERROR_SUCCESS)
        return err;
    Statement st(conn_->stmts(), sql);
    if (!st.ok())
        return conn_->PrepareFailure(st.prepareResult());
    st.Bind(1, id_);
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW)
        names.push_back(st.Text(0));
    return rc == SQLITE_DONE ? ERROR_SUCCESS : conn_->Failure(rc);
}

ErrorCode RegKey::EnumSubkeys(std::vector<std::string>& names) const {
    return EnumNames("SELECT name FROM keys WHERE parent=? ORDER BY fold;", names);
}

ErrorCode RegKey::EnumValues(std::vector<std::string>& names) const {
    return EnumNames("SELECT name FROM vals WHERE key=? ORDER BY fold;", names);
}

ErrorCode RegKey::CountKeysBelow(std::uint64_t limit, std::uint64_t& count) const {
    count = 0;
    if (const ErrorCode err = CheckAlive(); err != ERROR_SUCCESS)
        return err;
    Statement st(conn_->stmts(),
                 "WITH RECURSIVE below(id) AS (SELECT id FROM keys WHERE parent=?1 UNION ALL "
                 "SELECT keys.id FROM keys JOIN below ON keys.parent=below.id) "
                 "SELECT count(*) FROM (SELECT 1 FROM below LIMIT ?2);");
    if (!st.ok())
        return conn_->PrepareFailure(st.prepareResult());
    const auto bound = static_cast<std::int64_t>(
        std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max() - 1) + 1);
    st.Bind(1, id_).Bind(2, bound);
    const int rc = st.Step();
    if (rc != SQLITE_ROW)
        return conn_->Failure(rc);
    count = static_cast<std::uint64_t>(st.Int(0));
    return ERROR_SUCCESS;
}

ErrorCode RegKey::HiveBytesInUse(std::uint64_t& bytes) const {
    bytes = 0;
    if (const ErrorCode err = CheckAlive(); err != ERROR_SUCCESS)
        return err;
    Statement st(conn_->stmts(),
                 "SELECT (page_count - freelist_count) * page_size FROM pragma_page_count(), "
                 "pragma_freelist_count(), pragma_page_size();");
    if (!st.ok())
        return conn_->PrepareFailure(st.prepareResult());
    const int rc = st.Step();
    if (rc != SQLITE_ROW)
        return conn_->Failure(rc);
    bytes = static_cast<std::uint64_t>(st.Int(0));
    return ERROR_SUCCESS;
}

std::vector<std::uint8_t> RegDwordBytes(std::uint32_t value) {
    std::vector<std::uint8_t> out(4);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

std::vector<std::uint8_t> RegQwordBytes(std::uint64_t value) {
    std::vector<std::uint8_t> out(8);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

std::vector<std::uint8_t> RegTextBytes(std::string_view text, bool withTerminator) {
    return ToUtf16LeBytes(text, withTerminator);
}

bool IsRegTextType(std::uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::string RegTypeName(std::uint32_t type) {
    switch (type) {
        case REG_NONE:
            return "REG_NONE";
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_QWORD:
            return "REG_QWORD";
        default:
            return "REG_UNKNOWN(" + std::to_string(type) + ")";
    }
}

std::optional<std::uint32_t> RegTypeFromName(std::string_view name) {
    const std::string folded = FoldCase(name);
    for (std::uint32_t t :
         {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD}) {
        if (RegTypeName(t) == folded)
            return t;
    }
    return std::nullopt;
}

}  // namespace platform
