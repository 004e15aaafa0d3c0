/*
 * Checks the JSON text of a machine profile against fixed tables of expected fields and kinds, and
 * returns a message naming the first value whose kind is wrong. ProfileShapeProblem parses the
 * text and checks the top-level table first. Only then does it descend into identity, batteries,
 * registers and faults, so each nested check runs on a value already known to be an object or a
 * list. Fields missing from an object are skipped, and fields not in the tables are never looked
 * at.
 */
#include "tools/feedcheck/profile_shape.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace feedcheck {
namespace {

using nlohmann::json;

// The kinds a field may be required to have; Fits, Wanted and Kind each switch over all five.
enum class Want { Text, Flag, Count, Object, List };

struct Field {
    std::string_view name;
    Want want;
};

// Entries are checked in table order, so when several fields are wrong the earliest entry decides
// the message.
constexpr Field kTop[] = {
    {"driverVersion", Want::Text}, {"sessionSupport", Want::Flag}, {"ecType", Want::Count},
    {"h8Version", Want::Text},     {"identity", Want::Object},     {"batteries", Want::List},
    {"registers", Want::Object},   {"faults", Want::Object},
};
constexpr Field kIdentity[] = {
    {"model", Want::Text},        {"longModel", Want::Text},     {"longLength", Want::Count},
    {"serialPrefix", Want::Text}, {"serialNumber", Want::Count}, {"bios", Want::Text},
};
// Applied to each element of the batteries list, once that element is known to be an object.
constexpr Field kBattery[] = {
    {"present", Want::Flag}, {"serial", Want::Count},    {"year", Want::Count},
    {"month", Want::Count},  {"day", Want::Count},       {"name", Want::Text},
    {"lot", Want::Text},     {"lotStatus", Want::Count},
};
constexpr Field kFaults[] = {
    {"miscBusyAnswers", Want::Count},   {"wrongPhase2Proof", Want::Flag},
    {"capsuleReplyBytes", Want::Count}, {"identityReplyBytes", Want::Count},
    {"registryError", Want::Count},     {"ecTypeFails", Want::Flag},
    {"failingRegisters", Want::List},   {"failingKeyCreations", Want::List},
};

bool Fits(const json& v, Want want) {
    switch (want) {
        case Want::Text:
            return v.is_string();
        case Want::Flag:
            return v.is_boolean();
        case Want::Count:
            // Count accepts only what nlohmann stores as an unsigned integer: a parsed 5 fits,
            // while -5 (signed) and 5.0 (a float) do not.
            return v.is_number_unsigned();
        case Want::Object:
            return v.is_object();
        case Want::List:
            return v.is_array();
    }
    // Reached only for a value outside the enumerators.
    return false;
}

const char* Wanted(Want want) {
    switch (want) {
        case Want::Text:
            return "text";
        case Want::Flag:
            return "true or false";
        case Want::Count:
            return "a whole number of 0 or more";
        case Want::Object:
            return "an object";
        case Want::List:
            return "a list";
    }
    return "";
}

std::string Kind(const json& v) {
    if (v.is_number_unsigned())
        return "a whole number";
    // Parsing stores non-negative integers as unsigned, so a signed integer that gets this far is
    // negative; every non-integer number, 2.0 included, is reported as having a fraction.
    if (v.is_number())
        return v.is_number_integer() ? "a negative number" : "a number with a fraction";
    if (v.is_string())
        return "text";
    if (v.is_boolean())
        return v.get<bool>() ? "true" : "false";
    if (v.is_array())
        return "a list";
    if (v.is_object())
        return "an object";
    return "null";
}

// Example: Mismatch("identity.model", 7, Want::Text) gives "identity.model must be text, not a
// whole number".
std::optional<std::string> Mismatch(const std::string& path, const json& v, Want want) {
    if (Fits(v, want))
        return std::nullopt;
    return path + " must be " + Wanted(want) + ", not " + Kind(v);
}

template <std::size_t N>
std::optional<std::string> CheckFields(const json& object, const std::string& prefix,
                                       const Field (&fields)[N]) {
    for (const Field& f : fields) {
        const auto it = object.find(std::string(f.name));
        if (it == object.end())
            continue;
        // The prefix builds dotted paths: it is "" at the top level and "faults." inside faults,
        // giving names such as "faults.registryError".
        if (auto problem = Mismatch(prefix + std::string(f.name), *it, f.want))
            return problem;
    }
    return std::nullopt;
}

template <typename Check>
std::optional<std::string> EachOf(const json& list, const std::string& path, Check check) {
    // Element paths carry the index, so a bad year in the second battery is reported as
    // "batteries[1].year ...". An empty list yields nullopt.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (auto problem = check(list[i], path + "[" + std::to_string(i) + "]"))
            return problem;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ProfileShapeProblem(const std::string& text) {
    // With exceptions turned off, parse returns a discarded value for malformed text instead of
    // throwing, and that value is tested next.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded())
        return std::string("the profile is not JSON");
    if (!doc.is_object())
        return "the profile must be a JSON object, not " + Kind(doc);
    // A problem here returns before any nested value is touched, so an identity that is a list is
    // reported as such rather than checked field by field.
    if (auto problem = CheckFields(doc, "", kTop))
        return problem;
    // contains is tested before each operator[] because the const operator[] must not be used to
    // look up a missing key.
    if (doc.contains("identity"))
        if (auto problem = CheckFields(doc["identity"], "identity.", kIdentity))
            return problem;
    if (doc.contains("batteries")) {
        auto problem =
            EachOf(doc["batteries"], "batteries", [](const json& b, const std::string& at) {
                // An element that is not an object is reported by its indexed path before its
                // fields are looked at.
                if (auto p = Mismatch(at, b, Want::Object))
                    return p;
                return CheckFields(b, at + ".", kBattery);
            });
        if (problem)
            return problem;
    }
    // Register names are free, but every register's value must be a count, for example
    // "registers.foo must be a whole number of 0 or more, not text".
    if (doc.contains("registers"))
        for (const auto& [name, value] : doc["registers"].items())
            if (auto problem = Mismatch("registers." + name, value, Want::Count))
                return problem;
    if (doc.contains("faults")) {
        const json& f = doc["faults"];
        if (auto problem = CheckFields(f, "faults.", kFaults))
            return problem;
        // Both lists were already confirmed as lists by kFaults just above; here failingRegisters
        // must hold counts and failingKeyCreations must hold text.
        if (f.contains("failingRegisters"))
            if (auto problem = EachOf(f["failingRegisters"], "faults.failingRegisters",
                                      [](const json& v, const std::string& at) {
                                          return Mismatch(at, v, Want::Count);
                                      }))
                return problem;
        if (f.contains("failingKeyCreations"))
            if (auto problem = EachOf(f["failingKeyCreations"], "faults.failingKeyCreations",
                                      [](const json& v, const std::string& at) {
                                          return Mismatch(at, v, Want::Text);
                                      }))
                return problem;
    }
    // Values the tables do not cover, such as extra fields, are left as they are.
    return std::nullopt;
}

}  // namespace feedcheck
