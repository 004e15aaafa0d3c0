// Fuzzes the version-string parsers, the OS-condition grammar and decision, and the driver
// version text. Beyond not crashing, it checks properties every input must keep:
// - a whole match is also what the search finds, and every parsed field is in range;
// - the bounded condition grammar finds the same parts as the grammar with unbounded runs,
//   except that a too-long part may be cut at a length that is still too long.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "client/machine/versions/driver_version.h"
#include "client/machine/versions/os_check.h"
#include "client/machine/versions/os_condition.h"
#include "client/machine/versions/voxa_version.h"

namespace {

using namespace tavrin;

// The longest text given to the unbounded grammar: its matcher recurses once per letter.
constexpr std::size_t kMaxReferenceChars = 512;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

CWinVersion System(std::uint32_t major, std::uint32_t minor, std::uint16_t arch,
                   std::uint16_t servicePack, std::optional<std::uint32_t> product) {
    platform::OsRecord r;
    r.nativeSystemInfo = platform::NativeSystemInfo{arch};
    platform::OsVersionInfo v;
    v.platformId = platform::VER_PLATFORM_WIN32_NT;
    v.majorVersion = major;
    v.minorVersion = minor;
    v.servicePackMajor = servicePack;
    v.productType = platform::VER_NT_WORKSTATION;
    r.version = v;
    r.extendedVersion = true;
    return CWinVersion(r, [product](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
        return product;
    });
}

void CheckVersion(const CVoxaVersion& v) {
    Check(v.Major <= 99 && v.Minor <= 99 && v.Level <= 99 && v.MNumber <= 99 && v.MSub <= 99);
    Check(v.Letter == 0 || (v.Letter >= 'A' && v.Letter <= 'Z' && v.Letter != 'M'));
}

void FuzzVersionText(const std::string& text) {
    CVoxaVersion searched;
    CVoxaVersion whole;
    const bool found = searched.fromStringA(text);
    const bool matched = whole.fromStringW(text);
    if (found)
        CheckVersion(searched);
    if (matched) {
        CheckVersion(whole);
        Check(found && searched == whole);
    }
    Check(!(searched < whole && searched > whole));
    Check((searched < whole) == (whole > searched));
}

void FuzzConditionGrammar(std::string_view text) {
    static const std::regex reference(
        R"(^([vVsS](\.[bBuUeEpP]+)?(\.[0-9]?[0-9])?(\.[iIaA]+)?))"
        R"(|([xX](\.[0-9]?[0-9])?)|([eEfFtT](\.[bBeEpP])?(\.[iIaA]+)?))");
    std::optional<OsPartMatch> part;
    Check(FindOsPart(text, part, nullptr));
    if (text.size() > kMaxReferenceChars)
        return;
    std::cmatch expected;
    const bool any = std::regex_search(text.data(), text.data() + text.size(), expected, reference);
    Check(part.has_value() == any);
    if (!any)
        return;
    Check(part->position == static_cast<std::size_t>(expected.position(0)));
    const auto length = static_cast<std::size_t>(expected.length(0));
    Check(part->length == length || (part->length > kMaxOsPartChars && length > kMaxOsPartChars));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzVersionText(text);
    FuzzConditionGrammar(text);

    static CWinVersion win7 = System(6, 1, platform::PROCESSOR_ARCHITECTURE_AMD64, 1, 6);
    static CWinVersion xp = System(5, 1, platform::PROCESSOR_ARCHITECTURE_INTEL, 3, std::nullopt);
    static CWinVersion win81 = System(6, 3, platform::PROCESSOR_ARCHITECTURE_AMD64, 0, 3);
    OSCheck(text, win7);
    OSCheck(text, xp);
    OSCheck(text, win81);

    DriverVersion driver{};
    ParseDriverVersion(text, driver);
    return 0;
}
