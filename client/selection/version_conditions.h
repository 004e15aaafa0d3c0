#pragma once
// The version conditions of an item (files, drivers, BIOS, EC): the item applies when one given
// condition holds, or when it has none. An "e" in a condition's options lets a newer version
// hold as well as an older one; equal versions never hold.
#include <filesystem>
#include <optional>
#include <string_view>

#include "client/feed/rss_item.h"
#include "client/machine/machine_data/pc_info.h"
#include "client/machine/versions/fs_redirection.h"
#include "client/selection/selection_observer.h"

namespace tavrin {

// Evaluates the four kinds in order and stops at the first that holds. The redirection switch,
// when available, is off only around each file lookup. The observer, when given, hears each kind
// the item has, with the machine's values.
bool VersionConditionsHold(const RSS_ITEM& item, const PC_INFO& pcInfo, FsRedirection& redirection,
                           SelectionObserver* observer = nullptr);

// Where a file condition's path is looked up: the path as a Linux path below the system root,
// with "." and ".." resolved within it. nullopt for an empty path.
std::optional<std::filesystem::path> ConditionFilePath(std::string_view path);

}  // namespace tavrin
