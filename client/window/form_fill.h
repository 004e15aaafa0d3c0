#pragma once
// The machine's data in notice pages: the forms the current item names are filled when a page
// has loaded, and the placeholders of the next address are replaced before it is requested.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/context/app_context.h"
#include "client/window/html_document.h"

namespace tavrin {

// Fills the forms of the current item's auto-fill blocks whose address the page address (up to
// its first "#") contains. Every miss is logged and skipped.
void DoFillForm(IHTMLDocument* document, APP_CONTEXT* context, std::string_view pageAddress);

// The value of one "tk:data-type" for this machine; nullopt when there is none.
std::optional<std::string> GetFillValue(APP_CONTEXT* context, std::uint32_t dataType,
                                        const std::optional<std::string>& immediate);

// Replaces the first occurrence of each placeholder ("|serial|" and the rest) in place.
void ReplacePlaceholders(APP_CONTEXT* context, std::string& text);

// The lot code estimated from a battery identifier: year, month and day codes, then the revision
// letter (none when revision is 0, leaving three characters).
std::string EstimateBatteryLot(char revision, std::uint64_t identifier);

// The model up to the end of its first run of digits, and the rest after it; both empty when the
// model has no such run followed by more text. Each is at most 19 characters.
std::string MachineHead(std::string_view model);
std::string MachineTail(std::string_view model);

}  // namespace tavrin
