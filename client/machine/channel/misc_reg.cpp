/*
 * CMiscReg turns the channel's registry requests into yes-or-no calls. Each method first checks
 * that it has a channel and that every path and name it is given is non-null and at most 259
 * UTF-16 characters long, then forwards to the CMiscCommon and reports true only on MISC_SUCCESS.
 * The default constructor creates its own channel, which Open opens and the destructor closes; the
 * other constructor borrows a channel and leaves opening and closing to its owner.
 */
#include "client/machine/channel/misc_reg.h"

#include "platform/byte_order.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace MiscCommon {
namespace {

// The limit is counted in UTF-16 code units after conversion, not in the bytes of the char string,
// so a multi-byte character counts once or twice but never by its byte length.
constexpr std::size_t kMaxChars = 259;

// Null or over-long text is rejected here, so such a request never reaches the driver.
bool Usable(const char* text) {
    return text != nullptr && platform::Utf16Length(text) <= kMaxChars;
}

}  // namespace

CMiscReg::CMiscReg() : owned_(std::make_unique<CMiscCommon>()), channel_(owned_.get()) {}

CMiscReg::CMiscReg(CMiscCommon* channel) : channel_(channel) {}

// Only an owned channel is closed here. Close runs even when Open was never called or failed,
// which the channel allows; a borrowed channel stays open for its owner.
CMiscReg::~CMiscReg() {
    if (owned_)
        owned_->Close();
}

// With a borrowed channel this reports success without touching it. openedItself_ records whether
// the owned channel's Open succeeded.
std::uint32_t CMiscReg::Open() {
    if (!owned_)
        return MISC_SUCCESS;
    const std::uint32_t result = owned_->Open();
    openedItself_ = result == MISC_SUCCESS;
    return result;
}

// bytes is the buffer size going in and the value size coming out, as QueryRegistry uses it. A
// query that succeeds but returns a non-text type still answers false, even though the buffer has
// already been filled.
bool CMiscReg::QueryPreviousInfo(const char* path, std::uint8_t* buffer, std::uint32_t* bytes) {
    if (!channel_ || !Usable(path) || buffer == nullptr || bytes == nullptr)
        return false;
    std::uint32_t type = 0;
    if (channel_->QueryRegistry(path, "PreviousInfo", &type, buffer, bytes) != MISC_SUCCESS)
        return false;
    return platform::IsRegTextType(type);
}

bool CMiscReg::SetString(const char* path, const char* name, const std::uint8_t* data,
                         std::uint32_t bytes) {
    if (!channel_ || !Usable(path) || !Usable(name) || data == nullptr)
        return false;
    return channel_->SetRegistry(path, name, platform::REG_SZ, data, bytes) == MISC_SUCCESS;
}

bool CMiscReg::QueryDword(const char* path, const char* name, std::uint32_t* value) {
    if (!channel_ || !Usable(path) || !Usable(name) || value == nullptr)
        return false;
    // The value must arrive as REG_DWORD into this 4-byte buffer; its bytes are then read least
    // significant first.
    std::uint8_t data[4] = {0, 0, 0, 0};
    std::uint32_t size = sizeof(data);
    std::uint32_t type = 0;
    if (channel_->QueryRegistry(path, name, &type, data, &size) != MISC_SUCCESS ||
        type != platform::REG_DWORD)
        return false;
    *value = platform::LoadLe<std::uint32_t>(data);
    return true;
}

bool CMiscReg::SetDword(const char* path, const char* name, std::uint32_t value) {
    if (!channel_ || !Usable(path) || !Usable(name))
        return false;
    // RegDwordBytes gives the 4 bytes that are passed as the REG_DWORD data, in the same layout
    // that QueryDword reads back.
    const auto data = platform::RegDwordBytes(value);
    return channel_->SetRegistry(path, name, platform::REG_DWORD, data.data(), 4) == MISC_SUCCESS;
}

bool CMiscReg::SetQword(const char* path, const char* name, std::uint64_t value) {
    if (!channel_ || !Usable(path) || !Usable(name))
        return false;
    const auto data = platform::RegQwordBytes(value);
    return channel_->SetRegistry(path, name, platform::REG_QWORD, data.data(), 8) == MISC_SUCCESS;
}

bool CMiscReg::CreateKey(const char* path) {
    if (!channel_ || !Usable(path))
        return false;
    return channel_->CreateRegKey(path) == MISC_SUCCESS;
}

bool CMiscReg::KeyExists(const char* path) {
    if (!channel_ || !Usable(path))
        return false;
    bool exists = false;
    // A failed query counts as absent, so false does not tell a missing key apart from a channel
    // error.
    return channel_->RegKeyExists(path, &exists) == MISC_SUCCESS && exists;
}

}  // namespace MiscCommon
