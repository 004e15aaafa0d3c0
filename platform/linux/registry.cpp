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
#include <map>

#include "platform/byte_order.h"
#include "platform/paths.h"
#include "platform/text.h"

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
        if (counterFd_ >= 0)
            ::close(counterFd_);
    }

    // Values read through RegGetValue, valid while the database's change counter (bytes 24-27
    // of its header, raised by every commit) stays the same. Reading the counter takes one
    // system call where a locked read takes a dozen. Without the lock a read may see the counter
    // of just before a commit; serving the value of just before that commit is then correct.
    std::optional<std::uint32_t> ChangeCounter() const {
        std::uint8_t b[4];
        if (counterFd_ < 0 || ::pread(counterFd_, b, 4, 24) != 4)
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
        auto conn = std::unique_ptr<HiveConnection>(new HiveConnection());
        const int flags =
            writable ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
        const bool existed = fs::exists(path, ec);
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
            if (existed && ::access(path.c_str(), W_OK) != 0)
                return ERROR_ACCESS_DENIED;
            rc = sqlite3_exec(conn->db_, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                rc = conn->Exec(kSchema);
            if (rc != SQLITE_OK)
                return FromSqlite(rc);
            if (!existed)
                ::chmod(path.c_str(), hive == Hive::LocalMachine ? 0644 : 0600);
        }
        conn->counterFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        out = std::move(conn);
        return ERROR_SUCCESS;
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

    // Finds the child of parent with the given name; 0 when absent (or no table yet).
    std::int64_t FindChild(std::int64_t parent, const std::string& name) {
        Statement st(stmts_, "SELECT id FROM keys WHERE parent=? AND fold=?;");
        if (!st.ok())
            return 0;
        st.Bind(1, parent).Bind(2, FoldCase(name));
        return st.Step() == SQLITE_ROW ? st.Int(0) : 0;
    }

    bool KeyExists(std::int64_t id) {
        if (id == 0)
            return true;
        Statement st(stmts_, "SELECT 1 FROM keys WHERE id=?;");
        if (!st.ok())
            return false;
        st.Bind(1, id);
        return st.Step() == SQLITE_ROW;
    }

    ErrorCode Walk(std::int64_t from, const std::vector<std::string>& parts, std::int64_t& id) {
        id = from;
        for (const auto& part : parts) {
            id = FindChild(id, part);
            if (id == 0)
                return ERROR_FILE_NOT_FOUND;
        }
        return ERROR_SUCCESS;
    }

    ErrorCode DeleteKeyRecursive(std::int64_t id) {
        std::vector<std::int64_t> children;
        {
            Statement st(stmts_, "SELECT id FROM keys WHERE parent=?;");
            st.Bind(1, id);
            while (st.Step() == SQLITE_ROW)
                children.push_back(st.Int(0));
        }
        for (auto child : children) {
            if (const ErrorCode err = DeleteKeyRecursive(child); err != ERROR_SUCCESS)
                return err;
        }
        Statement dv(stmts_, "DELETE FROM vals WHERE key=?;");
        dv.Bind(1, id);
        if (const int rc = dv.Step(); rc != SQLITE_DONE)
            return FromSqlite(rc);
        Statement dk(stmts_, "DELETE FROM keys WHERE id=?;");
        dk.Bind(1, id);
        if (const int rc = dk.Step(); rc != SQLITE_DONE)
            return FromSqlite(rc);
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
    int counterFd_ = -1;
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
    return conn_->KeyExists(id_) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

ErrorCode RegOpenKey(Hive hive, std::string_view path, RegAccess access, RegKey& out) {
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
    out.conn_ = std::move(conn);
    out.id_ = id;
    out.access_ = access;
    return ERROR_SUCCESS;
}

ErrorCode RegGetValue(Hive hive, std::string_view path, std::string_view name, RegValue& out) {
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
            err = ERROR_FILE_NOT_FOUND;
        } else {
            st.Bind(1, id).Bind(2, FoldCase(name));
            if (st.Step() == SQLITE_ROW) {
                out.type = static_cast<std::uint32_t>(st.Int(0));
                out.data = st.Blob(1);
            } else {
                err = ERROR_FILE_NOT_FOUND;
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
    const ErrorCode err = conn->Write([&]() -> ErrorCode {
        for (const auto& part : parts) {
            std::int64_t child = conn->FindChild(id, part);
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
    out.conn_ = std::move(conn);
    out.id_ = id;
    out.access_ = access;
    return ERROR_SUCCESS;
}

ErrorCode RegKey::QueryValue(std::string_view name, RegValue& out) const {
    if (!conn_)
        return ERROR_INVALID_HANDLE;
    Statement st(conn_->stmts(), "SELECT type, data FROM vals WHERE key=? AND fold=?;");
    if (!st.ok())
        return ERROR_FILE_NOT_FOUND;
    st.Bind(1, id_).Bind(2, FoldCase(name));
    // A value of a deleted key is gone with it, so only a miss needs to ask whether the key lives.
    if (st.Step() != SQLITE_ROW) {
        const ErrorCode alive = CheckAlive();
        return alive != ERROR_SUCCESS ? alive : ERROR_FILE_NOT_FOUND;
    }
    out.type = static_cast<std::uint32_t>(st.Int(0));
    out.data = st.Blob(1);
    return ERROR_SUCCESS;
}

ErrorCode RegKey::SetValue(std::string_view name, std::uint32_t type,
                           std::span<const std::uint8_t> data) {
    if (!conn_)
        return ERROR_INVALID_HANDLE;
    if (access_ == RegAccess::Read)
        return ERROR_ACCESS_DENIED;
    const std::string n(name);
    return conn_->Write([&]() -> ErrorCode {
        if (!conn_->KeyExists(id_))
            return ERROR_KEY_DELETED;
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
    if (!conn_)
        return ERROR_INVALID_HANDLE;
    if (access_ == RegAccess::Read)
        return ERROR_ACCESS_DENIED;
    return conn_->Write([&]() -> ErrorCode {
        if (!conn_->KeyExists(id_))
            return ERROR_KEY_DELETED;
        Statement st(conn_->stmts(), "DELETE FROM vals WHERE key=? AND fold=?;");
        st.Bind(1, id_).Bind(2, FoldCase(name));
        if (const int rc = st.Step(); rc != SQLITE_DONE)
            return FromSqlite(rc);
        return sqlite3_changes(conn_->db()) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

ErrorCode RegKey::DeleteBelow(std::string_view subpath, bool onlyWithoutSubkeys) {
    if (!conn_)
        return ERROR_INVALID_HANDLE;
    if (access_ == RegAccess::Read)
        return ERROR_ACCESS_DENIED;
    return conn_->Write([&]() -> ErrorCode {
        if (!conn_->KeyExists(id_))
            return ERROR_KEY_DELETED;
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
        return ERROR_SUCCESS;
    st.Bind(1, id_);
    while (st.Step() == SQLITE_ROW)
        names.push_back(st.Text(0));
    return ERROR_SUCCESS;
}

ErrorCode RegKey::EnumSubkeys(std::vector<std::string>& names) const {
    return EnumNames("SELECT name FROM keys WHERE parent=? ORDER BY fold;", names);
}

ErrorCode RegKey::EnumValues(std::vector<std::string>& names) const {
    return EnumNames("SELECT name FROM vals WHERE key=? ORDER BY fold;", names);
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
