/*
 * Each case gets a fresh item and context, built from the fixed machine and revision below, and
 * DoFillForm is called once. Every expected element is then looked up by id and compared. Most
 * cases share kPage and kFields, where every field starts as "x", so an expected "x" means the
 * fill left that field alone. Expected values come only from the table, so each case states what
 * the fill must do with the address, the form, the element type and the data type.
 */
#pragma once
// Form-filling cases: a page, the item's auto-fill blocks, the page's address and the fields'
// values afterwards. RunFormFillCases runs them on any document, so the in-memory page and the
// live one answer the same table.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/context/app_context.h"
#include "client/window/form_fill.h"
#include "tests/support/memory_document.h"

namespace orvanta::test {

// One element's state after the filling: a value, or a list's selected index.
struct FilledField {
    // Found with GetElementById, so an element the fill reaches by name still needs an id here.
    std::string id;
    // When set, compared with GetValue; when unset, the value is not checked.
    std::optional<std::string> value;
    // When set, compared with GetSelectedIndex; -1 is what a list with no options is expected to
    // report.
    std::optional<int> selectedIndex;
};

// address is both the document's address and the one handed to DoFillForm; elements not listed in
// expected are not checked.
struct FormFillCase {
    std::string name;
    std::string html;
    std::string address;
    // Copied whole into the item's pAutoFills for the run, in the order given.
    std::vector<tavrin::RSS_AUTO_FILL> autoFills;
    std::vector<FilledField> expected;
};

// The machine every case fills from: pack A made on 23 July 2014 with an unreadable lot.
inline tavrin::PC_INFO FormFillMachine() {
    tavrin::PC_INFO pc;
    // The cases expect kDataMachine to give this whole model, kDataMachineHead "AB-12" and
    // kDataMachineTail to pick the option written " XYZ ".
    pc.szModel = "AB-12XYZ";
    // The value kDataSerial is expected to give.
    pc.szSerialNo = "SN0042";
    // The only battery set. The cases expect kDataBatteryName to give "PACK-A" and
    // kDataEstimatedBatteryLot to give "E7PA".
    pc.Battery[0] = {14072312345ULL, 45000, "PACK-A", "!", true};
    return pc;
}

// Set on every case's item as wEstimatedBatteryLotRevision.
inline constexpr char kFormFillRevision = 'A';

// Matches its element by id only. The brace list puts dataType before elementType, the reverse of
// the parameter order. value is read by kDataImmediate fields, and the cases expect one without a
// value to leave the page's value.
inline tavrin::RSS_FILL_FIELD FillById(std::string id, std::uint32_t elementType,
                                       std::uint32_t dataType,
                                       std::optional<std::string> value = std::nullopt) {
    return {std::move(id), std::nullopt, dataType, elementType, std::move(value)};
}

// Like FillById, but matches the name attribute. One field is expected to fill every element with
// that exact name, so "M" is not matched by "m".
inline tavrin::RSS_FILL_FIELD FillByName(std::string name, std::uint32_t elementType,
                                         std::uint32_t dataType,
                                         std::optional<std::string> value = std::nullopt) {
    return {std::nullopt, std::move(name), dataType, elementType, std::move(value)};
}

// The cases expect the page address, with the fragment cut off, to contain address exactly as
// written, case included; a block with no address is passed over.
inline tavrin::RSS_AUTO_FILL AutoFill(std::optional<std::string> address,
                                      std::vector<tavrin::RSS_FILL_FORM> forms) {
    return {std::move(address), std::move(forms)};
}

inline FilledField Value(std::string id, std::string value) {
    return {std::move(id), std::move(value), std::nullopt};
}

inline FilledField Selected(std::string id, int index) {
    return {std::move(id), std::nullopt, index};
}

// Built on the first call and kept as a function-local static, so every runner reads the same
// vector.
inline const std::vector<FormFillCase>& FormFillCases() {
    using namespace tavrin;
    static const std::string kPage = "http://127.0.0.1/notice/support/form.html";
    // outside sits after the form's closing tag and agree is a checkbox; both check that the fill
    // stays inside the named form and honours element type.
    static const std::string kFields =
        "<html><body><form id=\"f\">"
        "<input type=\"text\" id=\"serial\" value=\"x\">"
        "<input type=\"hidden\" name=\"lot\" id=\"hidden\" value=\"x\">"
        "<input type=\"checkbox\" id=\"agree\" value=\"x\">"
        "</form><input type=\"text\" id=\"outside\" value=\"x\"></body></html>";
    // In the first case, "#top" is cut before "/support/form" is looked for, so the field is
    // filled; with "#/support/forms" the wanted text lies only after the mark, so nothing is
    // filled. In the element-type case, outside is outside form f, agree is a checkbox named as a
    // list, and FillByName("serial") finds nothing because serial has only an id. In the
    // last-one-wins case, lot keeps "kept" because the later immediate field without a value and
    // data type 99 form no value.
    static const std::vector<FormFillCase> cases = {
        {"text by id and hidden by name, address matched before the fragment",
         kFields,
         kPage + "#top",
         {AutoFill("/support/form",
                   {{"f",
                     {FillById("serial", kElementText, kDataSerial),
                      FillByName("lot", kElementHidden, kDataEstimatedBatteryLot)}}})},
         {Value("serial", "SN0042"), Value("hidden", "E7PA")}},
        {"address compared with case",
         kFields,
         "http://127.0.0.1/notice/Support/form.html",
         {AutoFill("/support/form", {{"f", {FillById("serial", kElementText, kDataSerial)}}})},
         {Value("serial", "x")}},
        {"address text after the fragment mark is not looked at",
         kFields,
         kPage + "#/support/forms",
         {AutoFill("/support/forms", {{"f", {FillById("serial", kElementText, kDataSerial)}}})},
         {Value("serial", "x")}},
        {"only fields inside the named form, of a matching element type",
         kFields,
         kPage,
         {AutoFill("form.html", {{"f",
                                  {FillById("outside", kElementText, kDataSerial),
                                   FillById("agree", kElementSelect, kDataSerial),
                                   FillById("serial", kElementDiscarded, kDataSerial),
                                   FillByName("serial", kElementText, kDataSerial)}}})},
         {Value("outside", "x"), Value("agree", "x"), Value("serial", "x")}},
        {"blocks without an address, forms without or with unknown ids are passed over",
         kFields,
         kPage,
         {AutoFill(std::nullopt, {{"f", {FillById("serial", kElementText, kDataMachine)}}}),
          AutoFill("/elsewhere", {{"f", {FillById("serial", kElementText, kDataMachine)}}}),
          AutoFill("/support/", {{std::nullopt, {FillById("serial", kElementText, kDataMachine)}},
                                 {"nothing", {}},
                                 {"f", {FillByName("lot", kElementHidden, kDataBatteryName)}}})},
         {Value("serial", "x"), Value("hidden", "PACK-A")}},
        {"several fields on one element: the last one wins; a value that cannot be formed keeps "
         "the page's",
         kFields,
         kPage,
         {AutoFill("/support/form", {{"f",
                                      {FillById("serial", kElementText, kDataImmediate, "first"),
                                       FillById("serial", kElementText, kDataMachine),
                                       FillByName("lot", kElementHidden, kDataImmediate, "kept"),
                                       FillByName("lot", kElementHidden, kDataImmediate),
                                       FillByName("lot", kElementHidden, 99)}}})},
         {Value("serial", "AB-12XYZ"), Value("hidden", "kept")}},
        {"one field fills every element it names",
         "<html><body><div id=\"box\"><input name=\"m\" id=\"m1\" value=\"x\"><p><input "
         "name=\"m\" id=\"m2\" value=\"y\"></p><input name=\"M\" id=\"other\" value=\"z\">"
         "</div></body></html>",
         kPage,
         {AutoFill("/support/form", {{"box", {FillByName("m", kElementText, kDataMachineHead)}}})},
         {Value("m1", "AB-12"), Value("m2", "AB-12"), Value("other", "z")}},
        {"two lists and one input: both lists are searched",
         "<html><body><form id=\"f\">"
         "<select id=\"head\"><option value=\"AB\">a</option><option value=\"AB-12\">b</option>"
         "</select>"
         "<input type=\"text\" id=\"model\" value=\"x\">"
         "<select name=\"tail\" id=\"tail\"><option>ZZZ</option><option>XY</option>"
         "<option> XYZ </option></select>"
         "</form></body></html>",
         kPage,
         {AutoFill("/support/form", {{"f",
                                      {FillById("head", kElementSelect, kDataMachineHead),
                                       FillByName("tail", kElementSelect, kDataMachineTail),
                                       FillById("model", kElementText, kDataMachine)}}})},
         {Selected("head", 1), Selected("tail", 2), Value("model", "AB-12XYZ")}},
        {"a list value matching no option leaves the page's selection",
         "<html><body><form id=\"f\">"
         "<select id=\"chosen\"><option>a</option><option selected>b</option></select>"
         "<select id=\"first\"><option>a</option><option>b</option></select>"
         "<select id=\"empty\"></select>"
         "<select id=\"case\"><option>a</option><option>ab-12xyz</option></select>"
         "</form></body></html>",
         kPage,
         {AutoFill("/support/form", {{"f",
                                      {FillById("chosen", kElementSelect, kDataImmediate, "c"),
                                       FillById("first", kElementSelect, kDataImmediate, "B"),
                                       FillById("empty", kElementSelect, kDataImmediate, "a"),
                                       FillById("case", kElementSelect, kDataMachine)}}})},
         {Selected("chosen", 1), Selected("first", 0), Selected("empty", -1), Selected("case", 0)}},
        {"a later field chooses again, the first equal option",
         "<html><body><form id=\"f\">"
         "<select id=\"s\"><option>x</option><option>y</option><option>y</option>"
         "<option>z</option></select></form></body></html>",
         kPage,
         {AutoFill("/support/form",
                   {{"f",
                     {FillById("s", kElementSelect, kDataImmediate, "z"),
                      FillById("s", kElementSelect, kDataImmediate, "y"),
                      FillById("s", kElementSelect, kDataImmediate, "missing")}}})},
         {Selected("s", 1)}},
    };
    return cases;
}

// Runs every case on a document made by makeDocument, with a fresh item and the machine above.
inline void RunFormFillCases(const DocumentFactory& makeDocument) {
    for (const FormFillCase& c : FormFillCases()) {
        SCOPED_TRACE(c.name);
        // A fresh item per case, so auto-fill blocks do not carry over; context points at it only
        // for this iteration.
        tavrin::RSS_ITEM item;
        item.wEstimatedBatteryLotRevision = kFormFillRevision;
        item.pAutoFills = c.autoFills;
        tavrin::APP_CONTEXT context;
        context.pcInfo = FormFillMachine();
        context.pCurrentItem = &item;
        // The same address goes to the document and to DoFillForm, so the two always agree.
        const auto document = makeDocument(c.html, c.address);
        // An ASSERT returns from RunFormFillCases, so a missing document stops the remaining cases
        // as well.
        ASSERT_TRUE(document);
        tavrin::DoFillForm(document.get(), &context, c.address);
        for (const FilledField& field : c.expected) {
            SCOPED_TRACE(field.id);
            const tavrin::HTMLElement element = document->GetElementById(field.id);
            // As above, an id missing from the page ends the whole run, not just this case.
            ASSERT_NE(element, 0u);
            if (field.value) {
                EXPECT_EQ(document->GetValue(element), field.value);
            }
            if (field.selectedIndex) {
                EXPECT_EQ(document->GetSelectedIndex(element), field.selectedIndex);
            }
        }
    }
}

}  // namespace orvanta::test
