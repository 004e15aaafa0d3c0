#pragma once
// The registry: one SQLite database per hive. Keys and value names compare without case and keep
// their case; value data is stored as the bytes written (text as UTF-16LE). Every call answers
// with a Windows error number (ERROR_SUCCESS on success).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/last_error.h"

namespace platform {

enum class Hive { LocalMachine, CurrentUser };

// Windows value types.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

// What a handle may do: Read opens the hive read-only, so it works for a user who cannot write it.
enum class RegAccess { Read, Write, All };

struct RegValue {
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
};

class HiveConnection;

// An open key. Closing is leaving scope; a deleted key answers ERROR_KEY_DELETED.
class RegKey {
  public:
    RegKey();
    ~RegKey();
    RegKey(RegKey&&) noexcept;
    RegKey& operator=(RegKey&&) noexcept;

    bool valid() const { return conn_ != nullptr; }
    void Close();

    [[nodiscard]] ErrorCode QueryValue(std::string_view name, RegValue& out) const;
    [[nodiscard]] ErrorCode SetValue(std::string_view name, std::uint32_t type,
                                     std::span<const std::uint8_t> data);
    [[nodiscard]] ErrorCode DeleteValue(std::string_view name);
    // Deletes a subkey that has no subkeys of its own, as RegDeleteKey does.
    [[nodiscard]] ErrorCode DeleteSubkey(std::string_view subpath);
    // Deletes a subkey with everything below it.
    [[nodiscard]] ErrorCode DeleteTree(std::string_view subpath);
    [[nodiscard]] ErrorCode EnumSubkeys(std::vector<std::string>& names) const;
    [[nodiscard]] ErrorCode EnumValues(std::vector<std::string>& names) const;
    // Counts the keys below this one at every depth; stops counting once it passes limit.
    [[nodiscard]] ErrorCode CountKeysBelow(std::uint64_t limit, std::uint64_t& count) const;
    // The bytes the whole hive's data takes (free space inside the file not counted).
    [[nodiscard]] ErrorCode HiveBytesInUse(std::uint64_t& bytes) const;

    // Takes over an open connection (the registry's own functions only).
    void Adopt(std::shared_ptr<HiveConnection> conn, std::int64_t id, RegAccess access) {
        conn_ = std::move(conn);
        id_ = id;
        access_ = access;
    }

  private:
    [[nodiscard]] ErrorCode CheckAlive() const;
    // Runs body in one write transaction, once the handle may write and its key still exists.
    [[nodiscard]] ErrorCode WriteInKey(const std::function<ErrorCode()>& body);
    [[nodiscard]] ErrorCode DeleteBelow(std::string_view subpath, bool onlyWithoutSubkeys);
    [[nodiscard]] ErrorCode EnumNames(const char* sql, std::vector<std::string>& names) const;

    std::shared_ptr<HiveConnection> conn_;
    std::int64_t id_ = 0;
    RegAccess access_ = RegAccess::Read;
};

// Keys nest at most this deep below a hive's root, as on Windows; RegCreateKey refuses a deeper
// path with ERROR_BADKEY.
// (Windows documents 512 levels; a deeper tree only costs memory and time to walk.)
inline constexpr std::size_t kMaxRegKeyDepth = 512;

// A hive that cannot be read answers its error (ERROR_CANTREAD while a writer that died in the
// middle of a commit has left its journal, ERROR_BADDB for a damaged hive), never
// ERROR_FILE_NOT_FOUND: callers must not take it for a missing value.

// Opens an existing key ("Software\Orvanta\Tavrin"; the empty path is the hive's root).
[[nodiscard]] ErrorCode RegOpenKey(Hive hive, std::string_view path, RegAccess access, RegKey& out);
// Opens a key, creating it and its parents when missing; *created tells which happened.
[[nodiscard]] ErrorCode RegCreateKey(Hive hive, std::string_view path, RegAccess access,
                                     RegKey& out, bool* created = nullptr);

// Reads one value of a key in one step (opening the key and querying it under one lock).
[[nodiscard]] ErrorCode RegGetValue(Hive hive, std::string_view path, std::string_view name,
                                    RegValue& out);

// Helpers for typed data.
std::vector<std::uint8_t> RegDwordBytes(std::uint32_t value);
std::vector<std::uint8_t> RegQwordBytes(std::uint64_t value);
// UTF-16LE text as a value stores it, with or without its terminating zero.
std::vector<std::uint8_t> RegTextBytes(std::string_view text, bool withTerminator = true);
[[nodiscard]] bool IsRegTextType(std::uint32_t type);

// Names of the value types as reg.exe writes them ("REG_SZ", ...), and back.
std::string RegTypeName(std::uint32_t type);
[[nodiscard]] std::optional<std::uint32_t> RegTypeFromName(std::string_view name);

}  // namespace platform
