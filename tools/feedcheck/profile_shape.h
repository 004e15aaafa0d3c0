#pragma once
// The shape of a machine profile as the platform driver stand-in reads it, checked before the
// daemon is started, so that an author is told which value is wrong in the profile's own terms.
#include <optional>
#include <string>

namespace feedcheck {

// Why the profile text is not a machine profile ("identity.model must be text, not a number"),
// nullopt when its shape is right. Values the daemon checks further (hex digits, ranges) are left
// to it.
std::optional<std::string> ProfileShapeProblem(const std::string& text);

}  // namespace feedcheck
