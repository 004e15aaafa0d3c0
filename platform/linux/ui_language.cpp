/*
 * Maps a POSIX locale name to a 16-bit language identifier through two fixed tables. An exact
 * match of language and territory in kLocales comes first, then the language part alone in
 * kLanguages, and 0 when neither knows it. GetUserDefaultUILanguage picks the first non-empty
 * locale variable in priority order and passes only its first colon-separated entry.
 */
#include "platform/ui_language.h"

#include <cstdlib>
#include <string>

namespace platform {
namespace {

struct LanguageEntry {
    std::string_view code;
    std::uint16_t id;  // the language with its main sublanguage
};

// Languages glibc has locales for, with Windows' identifier of the main locale of each.
constexpr LanguageEntry kLanguages[] = {
    {"af", 0x0436},  {"am", 0x045E}, {"ar", 0x0401},  {"as", 0x044D},  {"az", 0x042C},
    {"ba", 0x046D},  {"be", 0x0423}, {"bg", 0x0402},  {"bn", 0x0445},  {"bo", 0x0451},
    {"br", 0x047E},  {"bs", 0x141A}, {"ca", 0x0403},  {"cs", 0x0405},  {"cy", 0x0452},
    {"da", 0x0406},  {"de", 0x0407}, {"dv", 0x0465},  {"el", 0x0408},  {"en", 0x0409},
    {"es", 0x0C0A},  {"et", 0x0425}, {"eu", 0x042D},  {"fa", 0x0429},  {"fi", 0x040B},
    {"fil", 0x0464}, {"fo", 0x0438}, {"fr", 0x040C},  {"fy", 0x0462},  {"ga", 0x083C},
    {"gd", 0x0491},  {"gl", 0x0456}, {"gu", 0x0447},  {"ha", 0x0468},  {"he", 0x040D},
    {"hi", 0x0439},  {"hr", 0x041A}, {"hsb", 0x042E}, {"hu", 0x040E},  {"hy", 0x042B},
    {"id", 0x0421},  {"ig", 0x0470}, {"is", 0x040F},  {"it", 0x0410},  {"iu", 0x085D},
    {"ja", 0x0411},  {"ka", 0x0437}, {"kk", 0x043F},  {"kl", 0x046F},  {"km", 0x0453},
    {"kn", 0x044B},  {"ko", 0x0412}, {"kok", 0x0457}, {"ky", 0x0440},  {"lb", 0x046E},
    {"lo", 0x0454},  {"lt", 0x0427}, {"lv", 0x0426},  {"mi", 0x0481},  {"mk", 0x042F},
    {"ml", 0x044C},  {"mn", 0x0450}, {"mr", 0x044E},  {"ms", 0x043E},  {"mt", 0x043A},
    {"nb", 0x0414},  {"ne", 0x0461}, {"nl", 0x0413},  {"nn", 0x0814},  {"no", 0x0414},
    {"nso", 0x046C}, {"oc", 0x0482}, {"or", 0x0448},  {"pa", 0x0446},  {"pl", 0x0415},
    {"ps", 0x0463},  {"pt", 0x0816}, {"quz", 0x046B}, {"rm", 0x0417},  {"ro", 0x0418},
    {"ru", 0x0419},  {"rw", 0x0487}, {"sa", 0x044F},  {"sah", 0x0485}, {"se", 0x043B},
    {"si", 0x045B},  {"sk", 0x041B}, {"sl", 0x0424},  {"sq", 0x041C},  {"sr", 0x281A},
    {"st", 0x0430},  {"sv", 0x041D}, {"sw", 0x0441},  {"syr", 0x045A}, {"ta", 0x0449},
    {"te", 0x044A},  {"tg", 0x0428}, {"th", 0x041E},  {"tk", 0x0442},  {"tn", 0x0432},
    {"tr", 0x041F},  {"ts", 0x0431}, {"tt", 0x0444},  {"ug", 0x0480},  {"uk", 0x0422},
    {"ur", 0x0420},  {"uz", 0x0443}, {"vi", 0x042A},  {"wo", 0x0488},  {"xh", 0x0434},
    {"yo", 0x046A},  {"zh", 0x0804}, {"zu", 0x0435},
};

// Locales whose sublanguage differs from the language's main one.
constexpr LanguageEntry kLocales[] = {
    {"ar_AE", 0x3801}, {"ar_BH", 0x3C01}, {"ar_DZ", 0x1401}, {"ar_EG", 0x0C01}, {"ar_IQ", 0x0801},
    {"ar_JO", 0x2C01}, {"ar_KW", 0x3401}, {"ar_LB", 0x3001}, {"ar_LY", 0x1001}, {"ar_MA", 0x1801},
    {"ar_OM", 0x2001}, {"ar_QA", 0x4001}, {"ar_SY", 0x2801}, {"ar_TN", 0x1C01}, {"ar_YE", 0x2401},
    {"bn_BD", 0x0845}, {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de_LI", 0x1407}, {"de_LU", 0x1007},
    {"en_AU", 0x0C09}, {"en_BZ", 0x2809}, {"en_CA", 0x1009}, {"en_GB", 0x0809}, {"en_IE", 0x1809},
    {"en_IN", 0x4009}, {"en_JM", 0x2009}, {"en_MY", 0x4409}, {"en_NZ", 0x1409}, {"en_PH", 0x3409},
    {"en_SG", 0x4809}, {"en_TT", 0x2C09}, {"en_ZA", 0x1C09}, {"en_ZW", 0x3009}, {"es_AR", 0x2C0A},
    {"es_BO", 0x400A}, {"es_CL", 0x340A}, {"es_CO", 0x240A}, {"es_CR", 0x140A}, {"es_DO", 0x1C0A},
    {"es_EC", 0x300A}, {"es_GT", 0x100A}, {"es_HN", 0x480A}, {"es_MX", 0x080A}, {"es_NI", 0x4C0A},
    {"es_PA", 0x180A}, {"es_PE", 0x280A}, {"es_PR", 0x500A}, {"es_PY", 0x3C0A}, {"es_SV", 0x440A},
    {"es_US", 0x540A}, {"es_UY", 0x380A}, {"es_VE", 0x200A}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C},
    {"fr_CH", 0x100C}, {"fr_LU", 0x140C}, {"fr_MC", 0x180C}, {"hr_BA", 0x101A}, {"it_CH", 0x0810},
    {"ms_BN", 0x083E}, {"ne_IN", 0x0861}, {"nl_BE", 0x0813}, {"pa_PK", 0x0846}, {"pt_BR", 0x0416},
    {"ro_MD", 0x0818}, {"ru_MD", 0x0819}, {"se_FI", 0x0C3B}, {"se_SE", 0x083B}, {"sr_ME", 0x301A},
    {"sv_FI", 0x081D}, {"ta_LK", 0x0849}, {"ur_IN", 0x0820}, {"zh_HK", 0x0C04}, {"zh_MO", 0x1404},
    {"zh_SG", 0x1004}, {"zh_TW", 0x0404},
};

}  // namespace

// Example: "pt_BR.UTF-8" is cut to "pt_BR", which kLocales holds. "pt_PT.UTF-8" is not in
// kLocales, so its language "pt" is looked up in kLanguages. Matching is case-sensitive, so
// "EN_us" gives 0.
std::uint16_t LanguageIdFromLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Without '_', find returns npos and language is the whole remaining text. Such a name cannot
    // match kLocales, where every code has a territory.
    const std::string_view language = locale.substr(0, locale.find('_'));
    // kLocales is searched first so a territory-specific id wins over the language's main one.
    for (const LanguageEntry& entry : kLocales) {
        if (entry.code == locale)
            return entry.id;
    }
    for (const LanguageEntry& entry : kLanguages) {
        if (entry.code == language)
            return entry.id;
    }
    // An empty name also lands here.
    return 0;  // "C", "POSIX" and what no table knows
}

std::uint16_t GetUserDefaultUILanguage() {
    // LANGUAGE takes precedence, then LC_ALL, LC_MESSAGES and LANG. A variable that is unset or
    // empty falls through to the next one, but a set value that maps to nothing, such as "C",
    // returns 0 without trying the rest.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        std::string_view text(value);
        // LANGUAGE may list several locales, as in "fr_CA:fr"; only "fr_CA" is used. The cut at
        // ':' leaves the other variables unchanged.
        return LanguageIdFromLocale(text.substr(0, text.find(':')));
    }
    return 0;
}

}  // namespace platform
