/*
 * Maps a FILE resource id to bytes linked into the program. Only the send-info manual is known, so
 * any other id gives an empty span.
 */
#include "client/resources/file_resources.h"

#include <cstddef>

namespace tavrin::resources {

// Generated at build time from manual/send_info_setting_manual.html.
extern const std::uint8_t kSendInfoSettingManual[];
extern const std::size_t kSendInfoSettingManualSize;

std::span<const std::uint8_t> LoadFileResource(std::uint32_t id) {
    if (id == IDR_SEND_INFO_SETTING_MANUAL)
        return {kSendInfoSettingManual, kSendInfoSettingManualSize};
    return {};
}

}  // namespace tavrin::resources
