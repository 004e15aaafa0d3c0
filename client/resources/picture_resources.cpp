// The pictures compiled into the program, chosen by language like the string table.
#include "client/resources/picture_resources.h"

#include <cstddef>

#include "client/resources/string_table.h"
#include "platform/ui_language.h"

namespace tavrin::resources {

// Each logo from 130 to 134 comes in five language variants, and each byte array is paired with a
// size constant.
extern const std::uint8_t kPicture130_en[];
extern const std::size_t kPicture130_enSize;
extern const std::uint8_t kPicture130_de[];
extern const std::size_t kPicture130_deSize;
extern const std::uint8_t kPicture130_fr[];
extern const std::size_t kPicture130_frSize;
extern const std::uint8_t kPicture130_ja[];
extern const std::size_t kPicture130_jaSize;
extern const std::uint8_t kPicture130_zh[];
extern const std::size_t kPicture130_zhSize;
extern const std::uint8_t kPicture131_en[];
extern const std::size_t kPicture131_enSize;
extern const std::uint8_t kPicture131_de[];
extern const std::size_t kPicture131_deSize;
extern const std::uint8_t kPicture131_fr[];
extern const std::size_t kPicture131_frSize;
extern const std::uint8_t kPicture131_ja[];
extern const std::size_t kPicture131_jaSize;
extern const std::uint8_t kPicture131_zh[];
extern const std::size_t kPicture131_zhSize;
extern const std::uint8_t kPicture132_en[];
extern const std::size_t kPicture132_enSize;
extern const std::uint8_t kPicture132_de[];
extern const std::size_t kPicture132_deSize;
extern const std::uint8_t kPicture132_fr[];
extern const std::size_t kPicture132_frSize;
extern const std::uint8_t kPicture132_ja[];
extern const std::size_t kPicture132_jaSize;
extern const std::uint8_t kPicture132_zh[];
extern const std::size_t kPicture132_zhSize;
extern const std::uint8_t kPicture133_en[];
extern const std::size_t kPicture133_enSize;
extern const std::uint8_t kPicture133_de[];
extern const std::size_t kPicture133_deSize;
extern const std::uint8_t kPicture133_fr[];
extern const std::size_t kPicture133_frSize;
extern const std::uint8_t kPicture133_ja[];
extern const std::size_t kPicture133_jaSize;
extern const std::uint8_t kPicture133_zh[];
extern const std::size_t kPicture133_zhSize;
extern const std::uint8_t kPicture134_en[];
extern const std::size_t kPicture134_enSize;
extern const std::uint8_t kPicture134_de[];
extern const std::size_t kPicture134_deSize;
extern const std::uint8_t kPicture134_fr[];
extern const std::size_t kPicture134_frSize;
extern const std::uint8_t kPicture134_ja[];
extern const std::size_t kPicture134_jaSize;
extern const std::uint8_t kPicture134_zh[];
extern const std::size_t kPicture134_zhSize;
// The two icons have a single variant that serves every language.
extern const std::uint8_t kPicture107_icon[];
extern const std::size_t kPicture107_iconSize;
extern const std::uint8_t kPicture108_icon[];
extern const std::size_t kPicture108_iconSize;

namespace {

// A pointer and a byte count, turned into a span on return.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
};

// In the order of ResourceLanguage: English, German, French, Japanese, Simplified Chinese.
struct Logo {
    // Matched against the id that LoadPicture receives.
    std::uint32_t id;
    // Indexed by the value of ResourceLanguageFor, so reordering these five entries would hand out
    // another language's picture.
    Bytes languages[5];
};

// Searched in order by id, so if an id were listed twice, the first entry would win.
const Logo kLogos[] = {
    {130,
     {{kPicture130_en, kPicture130_enSize},
      {kPicture130_de, kPicture130_deSize},
      {kPicture130_fr, kPicture130_frSize},
      {kPicture130_ja, kPicture130_jaSize},
      {kPicture130_zh, kPicture130_zhSize}}},
    {131,
     {{kPicture131_en, kPicture131_enSize},
      {kPicture131_de, kPicture131_deSize},
      {kPicture131_fr, kPicture131_frSize},
      {kPicture131_ja, kPicture131_jaSize},
      {kPicture131_zh, kPicture131_zhSize}}},
    {132,
     {{kPicture132_en, kPicture132_enSize},
      {kPicture132_de, kPicture132_deSize},
      {kPicture132_fr, kPicture132_frSize},
      {kPicture132_ja, kPicture132_jaSize},
      {kPicture132_zh, kPicture132_zhSize}}},
    {133,
     {{kPicture133_en, kPicture133_enSize},
      {kPicture133_de, kPicture133_deSize},
      {kPicture133_fr, kPicture133_frSize},
      {kPicture133_ja, kPicture133_jaSize},
      {kPicture133_zh, kPicture133_zhSize}}},
    {134,
     {{kPicture134_en, kPicture134_enSize},
      {kPicture134_de, kPicture134_deSize},
      {kPicture134_fr, kPicture134_frSize},
      {kPicture134_ja, kPicture134_jaSize},
      {kPicture134_zh, kPicture134_zhSize}}},
};

}  // namespace

// Icons are checked first and ignore languageId. Logo ids are then looked up in kLogos.
std::span<const std::uint8_t> LoadPicture(std::uint32_t id, std::uint16_t languageId) {
    if (id == IDI_LARGE_ICON)
        return {kPicture107_icon, kPicture107_iconSize};
    if (id == IDI_SMALL_ICON)
        return {kPicture108_icon, kPicture108_iconSize};
    for (const Logo& logo : kLogos) {
        if (logo.id == id) {
            const Bytes b =
                logo.languages[static_cast<std::size_t>(ResourceLanguageFor(languageId))];
            return {b.data, b.size};
        }
    }
    // Any other id, 135 for instance, gives an empty span, which a caller can test with empty().
    return {};
}

std::span<const std::uint8_t> LoadPicture(std::uint32_t id) {
    // The user's default UI language is read on every call, not cached.
    return LoadPicture(id, platform::GetUserDefaultUILanguage());
}

}  // namespace tavrin::resources
