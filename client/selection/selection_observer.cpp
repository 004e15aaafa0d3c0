/*
 * Turns condition kinds and firmware versions into the text an observer reports: a kind's feed
 * name, and a version as major, two-digit minor and level. For example, 1, 2 and 41 give
 * "V1.02L41", followed by any letter and M part.
 */
#include "client/selection/selection_observer.h"

#include <cstdio>

namespace tavrin {

const char* ConditionName(ConditionKind kind) {
    switch (kind) {
        case ConditionKind::kMachine:
            return "tk:machine";
        case ConditionKind::kSerial:
            return "tk:serial";
        case ConditionKind::kOs:
            return "tk:os";
        case ConditionKind::kPrein:
            return "tk:prein";
        case ConditionKind::kLanguage:
            return "tk:language";
        case ConditionKind::kInstallCheck:
            return "tk:installcheck";
        case ConditionKind::kBattery:
            return "tk:battery";
        case ConditionKind::kClosedItem:
            return "tk:closed-item-id";
        case ConditionKind::kFile:
            return "tk:file";
        case ConditionKind::kDriver:
            return "tk:driver";
        case ConditionKind::kBios:
            return "tk:bios";
        case ConditionKind::kEc:
            return "tk:ec";
    }
    return "";
}

std::string VoxaVersionText(const CVoxaVersion& v) {
    char text[80];
    std::snprintf(text, sizeof text, "V%u.%02uL%u", v.Major, v.Minor, v.Level);
    std::string out = text;
    // A printable non-space letter is appended as is. Any other non-zero byte appears as two hex
    // digits, so 0x05 shows as "<05>". Zero adds nothing.
    if (v.Letter > 0x20 && v.Letter < 0x7F) {
        out += v.Letter;
    } else if (v.Letter != 0) {
        std::snprintf(text, sizeof text, "<%02X>", static_cast<unsigned char>(v.Letter));
        out += text;
    }
    // The M part appears when either of its numbers is non-zero.
    if (v.MNumber != 0 || v.MSub != 0) {
        std::snprintf(text, sizeof text, " M%u.%u", v.MNumber, v.MSub);
        out += text;
    }
    return out;
}

}  // namespace tavrin
