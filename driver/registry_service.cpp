/*
 * Serves registry requests that arrive over the driver channel. Serve routes each inner code to a
 * handler, which parses the record, keeps the path to the product key and answers with an IoReply.
 * Writes and key creation must first pass the client-write rules. They then go through
 * CreateWithRoom, which runs CheckRoom against the key-count and hive-size limits before it opens
 * or creates the key. Write first works out how much a value grows by counting any value already
 * stored under that name. An injected error set at construction fails every request before
 * routing, and failingKeyCreations_ fails CreateKey for the paths listed in it.
 */
#include "driver/registry_service.h"

#include <vector>

#include "contract/channel/channel_protocol.h"
#include "contract/channel/client_writes.h"
#include "driver/io_reply.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace orvanta::driver {
namespace ch = tavrin::channel;
using platform::IoReply;

namespace {

// What a stored key or value costs beyond its name and data: its record and index entries.
constexpr std::uint64_t kRowBytes = 64;

}  // namespace

IoReply RegistryService::Serve(std::uint32_t innerCode, std::span<const std::uint8_t> record,
                               std::uint32_t outCapacity, std::string& refusal) {
    // The injected error answers every inner code, unknown codes included, before any record is
    // parsed.
    if (injectedError_)
        return Fail(*injectedError_);
    switch (innerCode) {
        case ch::kIoctlRegWrite:
            return Write(record, refusal);
        case ch::kIoctlRegQuery:
            return Query(record, outCapacity);
        case ch::kIoctlRegKeyExists:
            return KeyExists(record, outCapacity);
        case ch::kIoctlRegCreateKey:
            return CreateKey(record, refusal);
        default:
            return Fail(platform::ERROR_INVALID_FUNCTION);
    }
}

IoReply RegistryService::Write(std::span<const std::uint8_t> bytes, std::string& refusal) {
    const auto rec = ch::ParseRegWrite(bytes, false);
    if (!rec)
        return Fail(platform::ERROR_INVALID_PARAMETER);
    // The path check comes first, so a write outside the product key is refused with a fixed
    // reason that repeats neither its name nor its data.
    if (!ch::InsideMakerKey(rec->path)) {
        refusal = "write outside the product key";
        return Fail(platform::ERROR_ACCESS_DENIED);
    }
    // Oversized text is refused before ClientMayWrite, so the refusal gives the byte count rather
    // than the general reason below.
    if (rec->type == platform::REG_SZ && rec->data.size() > ch::kMaxClientTextBytes) {
        refusal = "write of \"" + *rec->name + "\" at " + rec->path + ": " +
                  std::to_string(rec->data.size()) + " bytes of text, more than the " +
                  std::to_string(ch::kMaxClientTextBytes) + " a client writes";
        return Fail(platform::ERROR_ACCESS_DENIED);
    }
    if (!ch::ClientMayWrite(rec->path, *rec->name, rec->type, rec->data)) {
        refusal = "write of \"" + *rec->name + "\" (type " + std::to_string(rec->type) + ") at " +
                  rec->path + ": not a value the client writes";
        return Fail(platform::ERROR_ACCESS_DENIED);
    }
    // A type that ClientMayWrite let through but that is not one of these six is treated as a
    // malformed request, and refusal stays empty.
    if (rec->type != platform::REG_SZ && rec->type != platform::REG_DWORD &&
        rec->type != platform::REG_QWORD && rec->type != platform::REG_BINARY &&
        rec->type != platform::REG_EXPAND_SZ && rec->type != platform::REG_MULTI_SZ)
        return Fail(platform::ERROR_INVALID_PARAMETER);
    // Fixed-size numbers must carry exactly their width: a REG_DWORD of 3 or 5 bytes fails.
    if ((rec->type == platform::REG_DWORD && rec->data.size() != 4) ||
        (rec->type == platform::REG_QWORD && rec->data.size() != 8))
        return Fail(platform::ERROR_INVALID_PARAMETER);
    // A value written again in its place takes only what it grows by.
    std::uint64_t growth = kRowBytes + rec->name->size() + rec->data.size();
    platform::RegValue old;
    // If the value exists, its row and name are already stored. Replacing 10 bytes with 25 then
    // costs 15, and replacing them with 5 costs 0. If the lookup fails for any reason, the full
    // cost stays: a new DWORD with a six-character name costs 64 + 6 + 4 = 74.
    if (platform::RegGetValue(platform::Hive::LocalMachine, rec->path, *rec->name, old) ==
        platform::ERROR_SUCCESS)
        growth = rec->data.size() > old.data.size() ? rec->data.size() - old.data.size() : 0;
    platform::RegKey key;
    // The limits are checked before the key is opened or created, so SetValue writes into a key
    // that exists and nothing is made when the check fails.
    if (const auto e = CreateWithRoom(rec->path, growth, refusal, key);
        e != platform::ERROR_SUCCESS)
        return Fail(e);
    if (const auto e = key.SetValue(*rec->name, rec->type, rec->data); e != platform::ERROR_SUCCESS)
        return Fail(e);
    return Done();
}

platform::ErrorCode RegistryService::CheckRoom(const std::string& path, std::uint64_t bytes,
                                               std::string& refusal) {
    using platform::Hive;
    // A path with no lineage gets ERROR_ACCESS_DENIED and an empty refusal, and Write and
    // CreateKey pass that code on unchanged.
    const auto lineage = ch::StateKeyLineage(path);
    if (lineage.empty())
        return platform::ERROR_ACCESS_DENIED;
    // The keys the write makes: the path and those of its parents that are missing.
    std::uint64_t missing = 0;
    // The lineage runs from path up to the product key, which is the last entry. missing counts
    // the leading entries that do not exist. For [P/a/b, P/a, P] with P/a present, missing is 1.
    for (; missing < lineage.size(); ++missing) {
        platform::RegKey key;
        const auto e = platform::RegOpenKey(Hive::LocalMachine, lineage[missing],
                                            platform::RegAccess::Read, key);
        if (e == platform::ERROR_SUCCESS)
            break;
        // Any error other than not-found stops the check and is returned as is.
        if (e != platform::ERROR_FILE_NOT_FOUND)
            return e;
    }
    // The product key itself is not one of the keys below it.
    const std::uint64_t newStateKeys = std::min<std::uint64_t>(missing, lineage.size() - 1);
    // The count is taken only when a key below the product key will be added and the product key
    // itself exists. If P is missing, missing equals the lineage size and this check is skipped.
    if (newStateKeys > 0 && missing < lineage.size()) {
        platform::RegKey product;
        std::uint64_t count = 0;
        if (const auto e = platform::RegOpenKey(Hive::LocalMachine, lineage.back(),
                                                platform::RegAccess::Read, product);
            e != platform::ERROR_SUCCESS)
            return e;
        if (const auto e = product.CountKeysBelow(kMaxStateKeys, count);
            e != platform::ERROR_SUCCESS)
            return e;
        // With 4095 keys below the product key and 2 new ones, 4097 passes 4096 and the request
        // fails with ERROR_DISK_FULL.
        if (count + newStateKeys > kMaxStateKeys) {
            refusal = "key creation at " + path + ": the product key holds " +
                      std::to_string(count) + " keys, the most clients may make is " +
                      std::to_string(kMaxStateKeys);
            return platform::ERROR_DISK_FULL;
        }
    }
    // Every missing key is charged the row cost plus the full path length. Two missing keys on a
    // 20-character path add 2 × (64 + 20) = 168.
    bytes += missing * (kRowBytes + path.size());
    platform::RegKey root;
    std::uint64_t used = 0;
    // The hive's root, the empty path, is opened only to read how many bytes the machine hive
    // uses.
    if (const auto e =
            platform::RegOpenKey(Hive::LocalMachine, "", platform::RegAccess::Read, root);
        e != platform::ERROR_SUCCESS)
        return e;
    if (const auto e = root.HiveBytesInUse(used); e != platform::ERROR_SUCCESS)
        return e;
    // The limit is 16 × 2^20 = 16777216 bytes. A hive 100 bytes short of it refuses a growth of
    // 168.
    if (used + bytes > kMaxMachineHiveBytes) {
        refusal = "write at " + path + ": the machine hive holds " + std::to_string(used) +
                  " bytes and may not grow past " + std::to_string(kMaxMachineHiveBytes);
        return platform::ERROR_DISK_FULL;
    }
    return platform::ERROR_SUCCESS;
}

IoReply RegistryService::Query(std::span<const std::uint8_t> bytes, std::uint32_t outCapacity) {
    const auto rec = ch::ParseRegQuery(bytes);
    // The caller may not claim more reply room than the output buffer actually has.
    if (!rec || rec->replyCapacity > outCapacity)
        return Fail(platform::ERROR_INVALID_PARAMETER);
    if (!ch::InsideMakerKey(rec->path))
        return Fail(platform::ERROR_ACCESS_DENIED);
    platform::RegValue value;
    if (const auto e =
            platform::RegGetValue(platform::Hive::LocalMachine, rec->path, rec->name, value);
        e != platform::ERROR_SUCCESS)
        return Fail(e);
    // The room left for data is the stated capacity less a fixed allowance for the reply.
    const std::size_t dataCapacity = rec->replyCapacity - ch::kRegQueryCapacityExtra;
    // The reply header holds the full data size at offset 0, a four-byte tag at 4 and the value
    // type at 8.
    std::vector<std::uint8_t> out(ch::kRegQueryReplyHeaderBytes, 0);
    ch::PutU32(out, 0, static_cast<std::uint32_t>(value.data.size()));
    std::copy_n("RgQO", 4, out.begin() + 4);
    ch::PutU32(out, 8, value.type);
    // A value that is too large answers with the header alone and ERROR_MORE_DATA. Because offset
    // 0 still holds the full size, the caller can retry with that much room.
    if (value.data.size() > dataCapacity) {
        // The header tells the caller how much room the value needs.
        IoReply more = Done(std::move(out));
        more.success = false;
        more.error = platform::ERROR_MORE_DATA;
        return more;
    }
    out.insert(out.end(), value.data.begin(), value.data.end());
    return Done(std::move(out));
}

IoReply RegistryService::KeyExists(std::span<const std::uint8_t> bytes, std::uint32_t outCapacity) {
    const auto rec = ch::ParseRegWrite(bytes, true);
    // The answer is a single 32-bit flag, so at least 4 bytes of output are required.
    if (!rec || outCapacity < 4)
        return Fail(platform::ERROR_INVALID_PARAMETER);
    if (!ch::InsideMakerKey(rec->path))
        return Fail(platform::ERROR_ACCESS_DENIED);
    platform::RegKey key;
    const auto e = platform::RegOpenKey(platform::Hive::LocalMachine, rec->path,
                                        platform::RegAccess::Read, key);
    // Not-found is an answer, 0, and not an error. Only other failures of the open are returned.
    if (e != platform::ERROR_SUCCESS && e != platform::ERROR_FILE_NOT_FOUND)
        return Fail(e);
    std::vector<std::uint8_t> out(4, 0);
    ch::PutU32(out, 0, e == platform::ERROR_SUCCESS ? 1 : 0);
    return Done(std::move(out));
}

IoReply RegistryService::CreateKey(std::span<const std::uint8_t> bytes, std::string& refusal) {
    const auto rec = ch::ParseRegWrite(bytes, true);
    if (!rec)
        return Fail(platform::ERROR_INVALID_PARAMETER);
    if (!ch::ClientMayCreateKey(rec->path)) {
        refusal = "key creation at " + rec->path + ": not a key the client makes";
        return Fail(platform::ERROR_ACCESS_DENIED);
    }
    // Listed paths are compared case-folded, so a path in any capitalization fails. This happens
    // after the permission check and before any limit is checked.
    if (failingKeyCreations_.count(platform::FoldCase(rec->path)))
        return Fail(platform::ERROR_CANTWRITE);
    platform::RegKey key;
    // No value is written here, so only the rows of the missing keys count toward the hive size.
    if (const auto e = CreateWithRoom(rec->path, 0, refusal, key); e != platform::ERROR_SUCCESS)
        return Fail(e);
    return Done();
}

platform::ErrorCode RegistryService::CreateWithRoom(const std::string& path, std::uint64_t bytes,
                                                    std::string& refusal, platform::RegKey& key) {
    if (const auto e = CheckRoom(path, bytes, refusal); e != platform::ERROR_SUCCESS)
        return e;
    return platform::RegCreateKey(platform::Hive::LocalMachine, path, platform::RegAccess::All,
                                  key);
}

}  // namespace orvanta::driver
