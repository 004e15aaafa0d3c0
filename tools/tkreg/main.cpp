// tkreg: query, add and delete registry keys and values, as reg.exe does.
//   tkreg query  <KEY> [/v <name> | /ve] [/s]
//   tkreg add    <KEY> [/v <name> | /ve] [/t <type>] [/d <data>] [/s <separator>] [/nozero] [/f]
//   tkreg delete <KEY> [/v <name> | /ve | /va] [/f]
// KEY starts with HKLM, HKEY_LOCAL_MACHINE, HKCU or HKEY_CURRENT_USER.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using namespace platform;

struct Args {
    std::string op;
    Hive hive = Hive::LocalMachine;
    std::string rootName;
    std::string path;
    std::optional<std::string> value;  // "" for the default value
    bool allValues = false;
    bool recurse = false;
    std::string type = "REG_SZ";
    std::string data;
    bool haveData = false;
    char separator = '\0';
    bool noZero = false;
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    return 1;
}

// The system text without its line break.
std::string Why(ErrorCode err) {
    std::string text = ErrorMessageText(err);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(err) : text;
}

int Usage() {
    std::fprintf(stderr,
                 "Usage:\n"
                 "  tkreg query  <KEY> [/v <name> | /ve] [/s]\n"
                 "  tkreg add    <KEY> [/v <name> | /ve] [/t <type>] [/d <data>] [/s <sep>] "
                 "[/nozero] [/f]\n"
                 "  tkreg delete <KEY> [/v <name> | /ve | /va] [/f]\n"
                 "KEY: HKLM\\<path> or HKCU\\<path>; types: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ,\n"
                 "REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE\n");
    return 2;
}

bool ParseKey(const std::string& full, Args& a) {
    const auto slash = full.find('\\');
    const std::string root = FoldCase(full.substr(0, slash));
    a.path = slash == std::string::npos ? "" : full.substr(slash + 1);
    if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") {
        a.hive = Hive::LocalMachine;
        a.rootName = "HKEY_LOCAL_MACHINE";
    } else if (root == "HKCU" || root == "HKEY_CURRENT_USER") {
        a.hive = Hive::CurrentUser;
        a.rootName = "HKEY_CURRENT_USER";
    } else {
        return false;
    }
    return true;
}

std::optional<std::string> ParseArgs(int argc, char** argv, Args& a) {
    if (argc < 3)
        return "Invalid syntax.";
    a.op = FoldCase(argv[1]);
    if (a.op != "QUERY" && a.op != "ADD" && a.op != "DELETE")
        return "Invalid operation '" + std::string(argv[1]) + "'.";
    if (!ParseKey(argv[2], a))
        return "Invalid key name '" + std::string(argv[2]) + "'.";
    for (int i = 3; i < argc; ++i) {
        const std::string opt = FoldCase(argv[i]);
        auto next = [&](const char* what) -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            (void)what;
            return std::string(argv[++i]);
        };
        if (opt == "/V") {
            auto v = next("name");
            if (!v)
                return "/v needs a value name.";
            a.value = *v;
        } else if (opt == "/VE") {
            a.value = "";
        } else if (opt == "/VA" && a.op == "DELETE") {
            a.allValues = true;
        } else if (opt == "/T" && a.op == "ADD") {
            auto v = next("type");
            if (!v)
                return "/t needs a type.";
            a.type = FoldCase(*v);
        } else if (opt == "/D" && a.op == "ADD") {
            auto v = next("data");
            if (!v)
                return "/d needs data.";
            a.data = *v;
            a.haveData = true;
        } else if (opt == "/S" && a.op == "QUERY") {
            a.recurse = true;
        } else if (opt == "/S" && a.op == "ADD") {
            auto v = next("separator");
            if (!v || v->size() != 1)
                return "/s needs a one-character separator.";
            a.separator = (*v)[0];
        } else if (opt == "/NOZERO" && a.op == "ADD") {
            a.noZero = true;
        } else if (opt == "/F") {
            // Never prompts, so /f changes nothing.
        } else {
            return "Invalid option '" + std::string(argv[i]) + "'.";
        }
    }
    return std::nullopt;
}

// A whole decimal or 0x-prefixed hexadecimal number that fits in max.
std::optional<std::uint64_t> ParseNumber(const std::string& text, std::uint64_t max) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return std::nullopt;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    if (errno != 0 || end == nullptr || *end != '\0' || end == text.c_str() + (hex ? 2 : 0) ||
        v > max)
        return std::nullopt;
    return v;
}

std::optional<std::vector<std::uint8_t>> EncodeData(const Args& a, std::uint32_t type) {
    switch (type) {
        case REG_DWORD: {
            auto v = ParseNumber(a.haveData ? a.data : "0", 0xFFFFFFFFull);
            if (!v)
                return std::nullopt;
            return RegDwordBytes(static_cast<std::uint32_t>(*v));
        }
        case REG_QWORD: {
            auto v = ParseNumber(a.haveData ? a.data : "0", ~0ull);
            if (!v)
                return std::nullopt;
            return RegQwordBytes(*v);
        }
        case REG_BINARY:
        case REG_NONE: {
            if (a.data.size() % 2 != 0)
                return std::nullopt;
            std::vector<std::uint8_t> out;
            for (std::size_t i = 0; i < a.data.size(); i += 2) {
                auto v = ParseNumber("0x" + a.data.substr(i, 2), 0xFF);
                if (!v)
                    return std::nullopt;
                out.push_back(static_cast<std::uint8_t>(*v));
            }
            return out;
        }
        case REG_MULTI_SZ: {
            // reg.exe separates the strings with "\0" unless /s names another separator.
            std::vector<std::string> parts;
            std::string cur;
            for (std::size_t i = 0; i < a.data.size(); ++i) {
                if (a.separator == '\0' && a.data.compare(i, 2, "\\0") == 0) {
                    parts.push_back(cur);
                    cur.clear();
                    ++i;
                } else if (a.separator != '\0' && a.data[i] == a.separator) {
                    parts.push_back(cur);
                    cur.clear();
                } else {
                    cur.push_back(a.data[i]);
                }
            }
            if (!cur.empty())
                parts.push_back(cur);
            std::vector<std::uint8_t> out;
            for (const auto& p : parts) {
                auto bytes = RegTextBytes(p, true);
                out.insert(out.end(), bytes.begin(), bytes.end());
            }
            if (!a.noZero)
                out.insert(out.end(), {0, 0});
            return out;
        }
        default:
            return RegTextBytes(a.data, !a.noZero);
    }
}

std::string FormatData(const RegValue& v) {
    char buf[32];
    switch (v.type) {
        case REG_DWORD:
            if (v.data.size() != 4)
                break;
            std::snprintf(buf, sizeof(buf), "0x%x", platform::LoadLe<std::uint32_t>(v.data.data()));
            return buf;
        case REG_QWORD: {
            if (v.data.size() != 8)
                break;
            std::snprintf(
                buf, sizeof(buf), "0x%llx",
                static_cast<unsigned long long>(platform::LoadLe<std::uint64_t>(v.data.data())));
            return buf;
        }
        case REG_SZ:
        case REG_EXPAND_SZ:
            return FromUtf16LeBytes(v.data);
        case REG_MULTI_SZ: {
            std::string out;
            std::size_t start = 0;
            while (start + 1 < v.data.size()) {
                std::span<const std::uint8_t> rest(v.data.data() + start, v.data.size() - start);
                const std::string s = FromUtf16LeBytes(rest);
                if (s.empty())
                    break;
                if (!out.empty())
                    out += "\\0";
                out += s;
                start += Utf16Length(s) * 2 + 2;
            }
            return out;
        }
        default:
            break;
    }
    std::string out;
    for (auto b : v.data) {
        std::snprintf(buf, sizeof(buf), "%02X", b);
        out += buf;
    }
    return out;
}

void PrintValue(const std::string& name, const RegValue& v) {
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(),
                RegTypeName(v.type).c_str(), FormatData(v).c_str());
}

int Query(const Args& a, const std::string& path, bool first) {
    RegKey key;
    const ErrorCode err = RegOpenKey(a.hive, path, RegAccess::Read, key);
    if (err != ERROR_SUCCESS)
        return Fail("The system was unable to find the specified registry key or value.");
    const std::string shown = a.rootName + (path.empty() ? "" : "\\" + path);
    if (a.value) {
        RegValue v;
        if (key.QueryValue(*a.value, v) != ERROR_SUCCESS)
            return Fail("The system was unable to find the specified registry key or value.");
        // Show the name as it is stored, whatever case it was asked for in.
        std::string stored = *a.value;
        std::vector<std::string> all;
        key.EnumValues(all);
        for (const auto& n : all) {
            if (FoldCase(n) == FoldCase(*a.value))
                stored = n;
        }
        std::printf("\n%s\n", shown.c_str());
        PrintValue(stored, v);
        std::printf("\n");
        return 0;
    }
    if (first)
        std::printf("\n");
    std::printf("%s\n", shown.c_str());
    std::vector<std::string> names;
    key.EnumValues(names);
    for (const auto& n : names) {
        RegValue v;
        if (key.QueryValue(n, v) == ERROR_SUCCESS)
            PrintValue(n, v);
    }
    std::printf("\n");
    std::vector<std::string> subkeys;
    key.EnumSubkeys(subkeys);
    for (const auto& s : subkeys) {
        const std::string child = path.empty() ? s : path + "\\" + s;
        if (a.recurse) {
            if (const int rc = Query(a, child, false); rc != 0)
                return rc;
        } else {
            std::printf("%s\\%s\n", shown.c_str(), s.c_str());
        }
    }
    return 0;
}

int Add(const Args& a) {
    const auto type = RegTypeFromName(a.type);
    if (!type)
        return Fail("Invalid type '" + a.type + "'.");
    const auto data = EncodeData(a, *type);
    if (!data)
        return Fail("Invalid data '" + a.data + "' for " + RegTypeName(*type) + ".");
    RegKey key;
    const ErrorCode err = RegCreateKey(a.hive, a.path, RegAccess::All, key);
    if (err != ERROR_SUCCESS)
        return Fail("Cannot open the key: " + Why(err));
    if (a.value) {
        const ErrorCode set = key.SetValue(*a.value, *type, *data);
        if (set != ERROR_SUCCESS)
            return Fail("Cannot write the value: " + Why(set));
    }
    std::printf("The operation completed successfully.\n");
    return 0;
}

int Delete(const Args& a) {
    if (!a.value && !a.allValues) {
        // The whole key, as reg.exe deletes it.
        const auto cut = a.path.rfind('\\');
        if (a.path.empty())
            return Fail("Invalid key name: a hive's root cannot be deleted.");
        const std::string parent = cut == std::string::npos ? "" : a.path.substr(0, cut);
        const std::string leaf = cut == std::string::npos ? a.path : a.path.substr(cut + 1);
        RegKey key;
        ErrorCode err = RegOpenKey(a.hive, parent, RegAccess::All, key);
        if (err == ERROR_SUCCESS)
            err = key.DeleteTree(leaf);
        if (err == ERROR_FILE_NOT_FOUND)
            return Fail("The system was unable to find the specified registry key or value.");
        if (err != ERROR_SUCCESS)
            return Fail("Cannot delete the key: " + Why(err));
        std::printf("The operation completed successfully.\n");
        return 0;
    }
    RegKey key;
    const ErrorCode err = RegOpenKey(a.hive, a.path, RegAccess::All, key);
    if (err == ERROR_FILE_NOT_FOUND)
        return Fail("The system was unable to find the specified registry key or value.");
    if (err != ERROR_SUCCESS)
        return Fail("Cannot open the key: " + Why(err));
    std::vector<std::string> names;
    if (a.allValues)
        key.EnumValues(names);
    else
        names.push_back(*a.value);
    for (const auto& n : names) {
        const ErrorCode del = key.DeleteValue(n);
        if (del == ERROR_FILE_NOT_FOUND)
            return Fail("The system was unable to find the specified registry key or value.");
        if (del != ERROR_SUCCESS)
            return Fail("Cannot delete the value: " + Why(del));
    }
    std::printf("The operation completed successfully.\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    if (argc < 2)
        return Usage();
    if (const auto problem = ParseArgs(argc, argv, a)) {
        Fail(*problem);
        return Usage();
    }
    if (a.op == "QUERY")
        return Query(a, a.path, true);
    if (a.op == "ADD")
        return Add(a);
    return Delete(a);
}
