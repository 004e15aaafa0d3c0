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

IoReply RegistryService::Serve(std::uint32_t innerCode, std::span<const std::uint8_t> record,
                               std::uint32_t outCapacity, std::string& refusal) {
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
    if (!ch::InsideMakerKey(rec->path)) {
        refusal = "write outside the product key";
        return Fail(platform::ERROR_ACCESS_DENIED);
    }
    if (!ch::ClientMayWrite(rec->path, *rec->name, rec->type, rec->data)) {
        refusal = "write of \"" + *rec->name + "\" (type " + std::to_string(rec->type) + ") at " +
                  rec->path + ": not a value the client writes";
        return Fail(platform::ERROR_ACCESS_DENIED);
    }
    if (rec->type != platform::REG_SZ && rec->type != platform::REG_DWORD &&
        rec->type != platform::REG_QWORD && rec->type != platform::REG_BINARY &&
        rec->type != platform::REG_EXPAND_SZ && rec->type != platform::REG_MULTI_SZ)
        return Fail(platform::ERROR_INVALID_PARAMETER);
    if ((rec->type == platform::REG_DWORD && rec->data.size() != 4) ||
        (rec->type == platform::REG_QWORD && rec->data.size() != 8))
        return Fail(platform::ERROR_INVALID_PARAMETER);
    platform::RegKey key;
    if (const auto e = platform::RegCreateKey(platform::Hive::LocalMachine, rec->path,
                                              platform::RegAccess::All, key);
        e != platform::ERROR_SUCCESS)
        return Fail(e);
    if (const auto e = key.SetValue(*rec->name, rec->type, rec->data); e != platform::ERROR_SUCCESS)
        return Fail(e);
    return Done();
}

IoReply RegistryService::Query(std::span<const std::uint8_t> bytes, std::uint32_t outCapacity) {
    const auto rec = ch::ParseRegQuery(bytes);
    if (!rec || rec->replyCapacity > outCapacity)
        return Fail(platform::ERROR_INVALID_PARAMETER);
    if (!ch::InsideMakerKey(rec->path))
        return Fail(platform::ERROR_ACCESS_DENIED);
    platform::RegValue value;
    if (const auto e =
            platform::RegGetValue(platform::Hive::LocalMachine, rec->path, rec->name, value);
        e != platform::ERROR_SUCCESS)
        return Fail(e);
    const std::size_t dataCapacity = rec->replyCapacity - ch::kRegQueryCapacityExtra;
    std::vector<std::uint8_t> out(ch::kRegQueryReplyHeaderBytes, 0);
    ch::PutU32(out, 0, static_cast<std::uint32_t>(value.data.size()));
    std::copy_n("RgQO", 4, out.begin() + 4);
    ch::PutU32(out, 8, value.type);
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
    if (!rec || outCapacity < 4)
        return Fail(platform::ERROR_INVALID_PARAMETER);
    if (!ch::InsideMakerKey(rec->path))
        return Fail(platform::ERROR_ACCESS_DENIED);
    platform::RegKey key;
    const auto e = platform::RegOpenKey(platform::Hive::LocalMachine, rec->path,
                                        platform::RegAccess::Read, key);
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
    if (failingKeyCreations_.count(platform::FoldCase(rec->path)))
        return Fail(platform::ERROR_CANTWRITE);
    platform::RegKey key;
    if (const auto e = platform::RegCreateKey(platform::Hive::LocalMachine, rec->path,
                                              platform::RegAccess::All, key);
        e != platform::ERROR_SUCCESS)
        return Fail(e);
    return Done();
}

}  // namespace orvanta::driver
