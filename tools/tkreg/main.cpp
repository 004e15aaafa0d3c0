// tkreg: query, add and delete registry keys and values, as reg.exe does.
//   tkreg query  <KEY> [/v <name> | /ve] [/s]
//   tkreg add    <KEY> [/v <name> | /ve] [/t <type>] [/d <data>] [/s <separator>] [/nozero] [/f]
//   tkreg delete <KEY> [/v <name> | /ve | /va] [/f]
// KEY starts with HKLM, HKEY_LOCAL_MACHINE, HKCU or HKEY_CURRENT_USER.
// Exit codes: 0 done, 1 failed (or refused), 2 syntax error; "/?" or "--help" prints the help.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "tools/tkreg/reg_data.h"

namespace {

using namespace platform;

// Holds everything the command line sets; ParseArgs fills it, and Query, Add or Delete reads it.
struct Args {
    std::string op;
    // The hive and rootName are set together by ParseKey; rootName is always the long form,
    // whichever spelling was typed.
    Hive hive = Hive::LocalMachine;
    std::string rootName;
    std::string path;
    // nullopt means neither /v nor /ve was given; when several are given, the last one wins.
    std::optional<std::string> value;  // "" for the default value
    // Set only by /va on delete; Delete lets it take precedence over any /v.
    bool allValues = false;
    bool recurse = false;
    // Holds the folded text that followed /t; it is matched against known type names only in Add.
    std::string type = "REG_SZ";
    std::string data;
    // Tells "/d ''" (data given, but empty) apart from no /d at all. This matters for the numeric
    // default of 0 and for whether Add writes the default value.
    bool haveData = false;
    // '\0' means the two characters backslash and zero separate REG_MULTI_SZ strings.
    char separator = '\0';
    bool noZero = false;
    bool force = false;
};

constexpr int kExitFailed = 1;
constexpr int kExitSyntax = 2;

// Prints "ERROR: " and the message to stderr and returns the failed exit code, so callers can
// return it directly.
int Fail(const std::string& message) {
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    return kExitFailed;
}

std::string Why(ErrorCode err) {
    return ErrorText(err);
}

constexpr char kUsage[] =
    "Usage:\n"
    "  tkreg query  <KEY> [/v <name> | /ve] [/s]\n"
    "  tkreg add    <KEY> [/v <name> | /ve] [/t <type>] [/d <data>] [/s <sep>] [/nozero] [/f]\n"
    "  tkreg delete <KEY> [/v <name> | /ve | /va] [/f]\n"
    "  tkreg /?\n";

constexpr char kHelp[] =
    "\n"
    "KEY     HKLM\\<path> (HKEY_LOCAL_MACHINE) or HKCU\\<path> (HKEY_CURRENT_USER).\n"
    "        Quote it in a shell: 'HKLM\\Software\\Orvanta\\Tavrin'.\n"
    "/v      the value's name.\n"
    "/ve     the key's default (unnamed) value; add without /v writes it too.\n"
    "/va     delete: every value of the key.\n"
    "/s      query: the key and every key below it; add: REG_MULTI_SZ's separator\n"
    "        (default \\0).\n"
    "/t      add: REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
    "        REG_BINARY, REG_NONE.\n"
    "/d      add: the data; numbers in decimal or 0x hex, binary as hex digits.\n"
    "/nozero add: text without its terminating zero.\n"
    "/f      add: overwrite without asking; delete: delete without asking. Without a\n"
    "        terminal, delete refuses to run without /f.\n"
    "\n"
    "Exit codes: 0 done, 1 failed or refused, 2 syntax error.\n"
    "\n"
    "Examples:\n"
    "  tkreg query 'HKLM\\Software\\Orvanta\\Tavrin'\n"
    "  tkreg add 'HKLM\\Software\\Orvanta\\Tavrin' /v Enable /t REG_DWORD /d 1 /f\n"
    "  tkreg delete 'HKCU\\Software\\Orvanta\\Tavrin' /v ReopenTime /f\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return kExitSyntax;
}

// Explicit help prints both the usage and the details to stdout and succeeds.
int Help() {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
}

bool IsHelp(std::string_view arg) {
    return arg == "/?" || arg == "-?" || arg == "-h" || arg == "--help";
}

// "HKLMSoftwareOrvanta": a shell took the backslashes of an unquoted key.
std::string KeyHint(const std::string& key) {
    // Example: "HKLMSoftwareOrvanta" starts with HKLM, is longer than it and has no backslash, so
    // the hint is added. A bare "HKLM" is not longer than its root and gets no hint.
    const std::string folded = FoldCase(key);
    for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKLM", "HKCU"}) {
        const std::string_view r(root);
        if (folded.size() > r.size() && folded.compare(0, r.size(), r) == 0 &&
            key.find('\\') == std::string::npos)
            return " The key has no backslash: quote it, as in 'HKLM\\Software\\Orvanta', "
                   "so that the shell leaves its backslashes in place.";
    }
    return "";
}

bool ParseKey(const std::string& full, Args& a) {
    // The key splits at the first backslash; with none, the whole argument is the root and the
    // path is empty, so "HKLM" names the hive's root. For example, "hkcu\Software\X" gives
    // CurrentUser with path "Software\X".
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
    // At least an operation and a key are needed.
    if (argc < 3)
        return "Invalid syntax.";
    // The operation is folded, so "query" and "Query" are both accepted.
    a.op = FoldCase(argv[1]);
    if (a.op != "QUERY" && a.op != "ADD" && a.op != "DELETE")
        return "Invalid operation '" + std::string(argv[1]) + "'.";
    if (!ParseKey(argv[2], a))
        return "Invalid key name '" + std::string(argv[2]) + "'." + KeyHint(argv[2]);
    // Option names are folded; the arguments that follow them are kept as typed, except the /t
    // type.
    for (int i = 3; i < argc; ++i) {
        const std::string opt = FoldCase(argv[i]);
        // next consumes the following argument by advancing i, so the loop skips it; it yields
        // nullopt when the option is the last argument.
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
            // A missing separator, or one longer than one character such as "/s ab", is refused.
            if (!v || v->size() != 1)
                return "/s needs a one-character separator.";
            a.separator = (*v)[0];
        } else if (opt == "/NOZERO" && a.op == "ADD") {
            a.noZero = true;
        } else if (opt == "/F") {
            a.force = true;
        } else {
            return "Invalid option '" + std::string(argv[i]) + "'.";
        }
    }
    return std::nullopt;
}

void PrintValue(const std::string& name, const RegValue& v) {
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(),
                RegTypeName(v.type).c_str(), tkreg::FormatRegData(v).c_str());
}

// "unable to find" only for what is missing; a hive that cannot be read says so.
int FailRead(ErrorCode err) {
    if (err == ERROR_FILE_NOT_FOUND)
        return Fail("The system was unable to find the specified registry key or value.");
    return Fail("The registry hive is damaged or cannot be read: " + Why(err));
}

// A missing key and a missing value both end in the same "unable to find" message via FailRead.
int QueryValue(const Args& a) {
    RegKey key;
    if (const ErrorCode err = RegOpenKey(a.hive, a.path, RegAccess::Read, key);
        err != ERROR_SUCCESS)
        return FailRead(err);
    RegValue v;
    if (const ErrorCode err = key.QueryValue(*a.value, v); err != ERROR_SUCCESS)
        return FailRead(err);
    // Show the name as it is stored, whatever case it was asked for in.
    std::string stored = *a.value;
    std::vector<std::string> all;
    // If the names cannot be listed, the value is shown under the name as typed.
    if (key.EnumValues(all) != ERROR_SUCCESS)
        all.clear();  // shown as asked
    for (const auto& n : all) {
        // The match ignores case. If several stored names fold alike, the last one in the list is
        // shown.
        if (FoldCase(n) == FoldCase(*a.value))
            stored = n;
    }
    std::printf("\n%s\n", (a.rootName + (a.path.empty() ? "" : "\\" + a.path)).c_str());
    PrintValue(stored, v);
    std::printf("\n");
    return 0;
}

// Shows a key's values and subkeys; with /s the whole tree below it, walked with a stack of its
// own (keys nest at most kMaxRegKeyDepth levels, but a hive written before that limit may hold
// deeper ones, which are reported instead of walked).
int Query(const Args& a) {
    if (a.value)
        return QueryValue(a);
    // Keys waiting to be shown are taken last in first out, so the tree prints depth first, each
    // key before its subkeys.
    std::vector<std::string> pending{a.path};
    bool first = true;
    while (!pending.empty()) {
        const std::string path = std::move(pending.back());
        pending.pop_back();
        RegKey key;
        if (const ErrorCode err = RegOpenKey(a.hive, path, RegAccess::Read, key);
            err != ERROR_SUCCESS)
            return FailRead(err);
        const std::string shown = a.rootName + (path.empty() ? "" : "\\" + path);
        // Only the first key gets a leading blank line; each later key follows the blank line
        // printed after the previous key's values.
        if (first)
            std::printf("\n");
        first = false;
        std::printf("%s\n", shown.c_str());
        std::vector<std::string> names;
        if (const ErrorCode listed = key.EnumValues(names); listed != ERROR_SUCCESS)
            return FailRead(listed);
        for (const auto& n : names) {
            RegValue v;
            // A value that was listed but cannot then be read is left out rather than failing the
            // query.
            if (key.QueryValue(n, v) == ERROR_SUCCESS)
                PrintValue(n, v);
        }
        std::printf("\n");
        std::vector<std::string> subkeys;
        if (const ErrorCode err = key.EnumSubkeys(subkeys); err != ERROR_SUCCESS)
            return FailRead(err);
        // Without /s the subkeys are listed as full paths and nothing is pushed, so the loop ends
        // after this key.
        if (!a.recurse) {
            for (const auto& s : subkeys)
                std::printf("%s\\%s\n", shown.c_str(), s.c_str());
            continue;
        }
        // Depth counts path components: "" is 0, "Software" is 1 and "Software\Orvanta\Tavrin" is
        // 3.
        const std::size_t depth = path.empty() ? 0 : std::count(path.begin(), path.end(), '\\') + 1;
        // Keys already printed stay on screen, and the command then exits with the failed code.
        if (!subkeys.empty() && depth >= kMaxRegKeyDepth) {
            return Fail("Keys below " + shown + " nest deeper than " +
                        std::to_string(kMaxRegKeyDepth) + " levels; they are not shown.");
        }
        // Pushed in reverse, so that they come off the stack in name order.
        for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it)
            pending.push_back(path.empty() ? *it : path + "\\" + *it);
    }
    return 0;
}

int Add(const Args& a) {
    // The type and data are checked before the key is touched, so a bad /t or /d leaves the
    // registry unchanged.
    const auto type = RegTypeFromName(a.type);
    if (!type)
        return Fail("Invalid type '" + a.type + "'.");
    // Example: /t REG_DWORD with no /d encodes 0, and with /d 0x10 it encodes 16.
    const auto data =
        tkreg::EncodeRegData(*type, tkreg::DataText{a.data, a.haveData, a.separator, a.noZero});
    if (!data)
        return Fail("Invalid data '" + a.data + "' for " + RegTypeName(*type) + ".");
    RegKey key;
    const ErrorCode err = RegCreateKey(a.hive, a.path, RegAccess::All, key);
    if (err != ERROR_SUCCESS)
        return Fail("Cannot open the key: " + Why(err));
    // Without /v or /ve, data given goes to the key's default value, as reg.exe does; without
    // data either, only the key is made.
    const std::optional<std::string> name = a.value      ? a.value
                                            : a.haveData ? std::optional<std::string>("")
                                                         : std::nullopt;
    if (name) {
        const ErrorCode set = key.SetValue(*name, *type, *data);
        if (set != ERROR_SUCCESS)
            return Fail("Cannot write the value: " + Why(set));
    }
    // The same success line is printed when only the key was made and no value was written.
    std::printf("The operation completed successfully.\n");
    return 0;
}

// Asks on the terminal unless /f was given; without a terminal there is nobody to ask, so only
// /f deletes.
std::optional<int> Confirm(const Args& a, const std::string& question) {
    // nullopt means go ahead; any value is the exit code the caller should return.
    if (a.force)
        return std::nullopt;
    if (!::isatty(STDIN_FILENO)) {
        return Fail("Not deleted: no terminal to confirm on. Give /f to delete without asking.");
    }
    // Any answer other than y, yes, n or no (in any case) asks again; end of input stops with a
    // failure.
    for (;;) {
        std::printf("%s (Yes/No)? ", question.c_str());
        std::fflush(stdout);
        std::string answer;
        if (!std::getline(std::cin, answer))
            return Fail("Not deleted: no answer.");
        answer = FoldCase(answer);
        if (answer == "Y" || answer == "YES")
            return std::nullopt;
        if (answer == "N" || answer == "NO") {
            std::printf("The operation was cancelled.\n");
            // A cancel returns the failed exit code, so a script can tell that nothing was
            // deleted.
            return kExitFailed;
        }
    }
}

int Delete(const Args& a) {
    const std::string shown = a.rootName + (a.path.empty() ? "" : "\\" + a.path);
    // With no value named and no /va, the branch below removes the key together with its subkeys
    // through DeleteTree on its parent.
    if (!a.value && !a.allValues) {
        // The whole key, as reg.exe deletes it.
        const auto cut = a.path.rfind('\\');
        // An empty path is the hive's root, as given by "HKLM" or "HKLM\".
        if (a.path.empty())
            return Fail("Invalid key name: a hive's root cannot be deleted.");
        // Example: "Software\Orvanta\Tavrin" gives parent "Software\Orvanta" and leaf "Tavrin";
        // "Software" gives parent "" (the hive root) and leaf "Software".
        const std::string parent = cut == std::string::npos ? "" : a.path.substr(0, cut);
        const std::string leaf = cut == std::string::npos ? a.path : a.path.substr(cut + 1);
        RegKey key;
        // The key is opened first so that a missing key is reported before the user is asked
        // anything.
        ErrorCode err = RegOpenKey(a.hive, a.path, RegAccess::Read, key);
        if (err == ERROR_FILE_NOT_FOUND)
            return Fail("The system was unable to find the specified registry key or value.");
        if (const auto refused = Confirm(a, "Permanently delete the registry key " + shown))
            return *refused;
        // DeleteTree is called on the parent with the leaf's name, which is why the parent is
        // opened with full access.
        err = RegOpenKey(a.hive, parent, RegAccess::All, key);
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
    // A single named value must exist before the question is asked; /va skips this check.
    if (!a.allValues) {
        RegValue existing;
        if (key.QueryValue(*a.value, existing) == ERROR_FILE_NOT_FOUND)
            return Fail("The system was unable to find the specified registry key or value.");
    }
    const std::string question =
        a.allValues ? "Delete all values under the registry key " + shown
                    : "Delete the registry value " + (a.value->empty() ? "(Default)" : *a.value);
    if (const auto refused = Confirm(a, question))
        return *refused;
    std::vector<std::string> names;
    // Values are listed only after confirmation. A key with no values then deletes nothing and
    // still reports success.
    if (a.allValues) {
        // A list that cannot be read is not an empty one: nothing deleted is no success.
        if (const ErrorCode listed = key.EnumValues(names); listed != ERROR_SUCCESS)
            return FailRead(listed);
    } else
        names.push_back(*a.value);
    // Deletion stops at the first failing value, and values deleted before it stay deleted.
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
    // Every argument is checked for help before parsing, so "tkreg add X /?" prints the help
    // rather than a syntax error.
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i]))
            return Help();
    }
    if (const auto problem = ParseArgs(argc, argv, a)) {
        // A syntax problem prints its ERROR line followed by the usage, and exits 2.
        Fail(*problem);
        return Usage();
    }
    // ParseArgs admits only three operations, so anything that is not QUERY or ADD here is DELETE.
    if (a.op == "QUERY")
        return Query(a);
    if (a.op == "ADD")
        return Add(a);
    return Delete(a);
}
