// The document interface over the live page: each operation is one short script in the
// browser's own script world, with its arguments written as JSON literals.
#include "client/window/html_document.h"

#include <nlohmann/json.hpp>

namespace tavrin {
namespace {
using platform::ScriptValue;

// Quotes the text as a JSON string so that it can be pasted into a script as a string literal,
// with quotes and backslashes escaped. nlohmann's dump throws on text that is not valid UTF-8.
std::string Literal(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

// Any value that is not a string counts as absent, including the null that scripts return for a
// missing element or attribute.
std::optional<std::string> Text(const std::optional<ScriptValue>& value) {
    if (!value || value->kind != ScriptValue::Kind::String)
        return std::nullopt;
    return value->text;
}

HTMLElement Element(const std::optional<ScriptValue>& value) {
    // Numbers below 1 and non-number results become 0, the none element. A fractional number is
    // truncated by the cast.
    if (!value || value->kind != ScriptValue::Kind::Number || value->number < 1)
        return 0;
    return static_cast<HTMLElement>(value->number);
}

// Only a boolean true counts; a missing result or null gives false.
bool True(const std::optional<ScriptValue>& value) {
    return value && value->kind == ScriptValue::Kind::Boolean && value->boolean;
}

// The script returns the ids as a JSON text. Text that fails to parse (parse is called without
// exceptions) or is not an array gives an empty list, and entries that are not unsigned numbers
// are dropped.
std::vector<HTMLElement> Elements(const std::optional<ScriptValue>& value) {
    std::vector<HTMLElement> out;
    const auto text = Text(value);
    if (!text)
        return out;
    const auto list = nlohmann::json::parse(*text, nullptr, false);
    if (list.is_array())
        for (const auto& n : list)
            if (n.is_number_unsigned())
                out.push_back(n.get<HTMLElement>());
    return out;
}

}  // namespace

// Wraps body in a function where e is the element that __orvanta.el finds for the id. An unknown
// id makes the function return null, which the callers turn into nullopt, 0 or false. The body
// must return for any result to come back.
std::optional<ScriptValue> LiveDocument::OnElement(HTMLElement element, std::string_view body) {
    std::string script = "(function () { const e = __orvanta.el(" + std::to_string(element) +
                         "); if (!e) return null; " + std::string(body) + " })()";
    return browser_.Evaluate(script);
}

std::optional<std::string> LiveDocument::GetLocation() {
    // A stored location_ is returned before the page is asked for its address.
    if (location_)
        return location_;
    return Text(browser_.Evaluate("document.location.href"));
}

HTMLElement LiveDocument::GetElementById(std::string_view id) {
    return Element(browser_.Evaluate("__orvanta.id(document.getElementById(" + Literal(id) + "))"));
}

HTMLElement LiveDocument::GetBody() {
    return Element(browser_.Evaluate("__orvanta.id(document.body)"));
}

std::optional<std::string> LiveDocument::GetTagName(HTMLElement element) {
    return Text(OnElement(element, "return e.tagName;"));
}

std::optional<std::string> LiveDocument::GetAttribute(HTMLElement element, std::string_view name) {
    return Text(OnElement(element, "return e.getAttribute(" + Literal(name) + ");"));
}

bool LiveDocument::SetAttribute(HTMLElement element, std::string_view name,
                                std::string_view value) {
    return True(OnElement(
        element, "e.setAttribute(" + Literal(name) + ", " + Literal(value) + "); return true;"));
}

HTMLElement LiveDocument::GetParent(HTMLElement element) {
    return Element(OnElement(element, "return __orvanta.id(e.parentElement);"));
}

std::vector<HTMLElement> LiveDocument::GetElementsByTagName(HTMLElement root,
                                                            std::string_view tag) {
    // The list expression uses e, so for a nonzero root it has to run inside OnElement, where e is
    // bound. Root 0 searches the whole document directly.
    const std::string list = "JSON.stringify(Array.prototype.map.call(" +
                             std::string(root == 0 ? "document" : "e") + ".getElementsByTagName(" +
                             Literal(tag) + "), function (x) { return __orvanta.id(x); }))";
    if (root == 0)
        return Elements(browser_.Evaluate(list));
    return Elements(OnElement(root, "return " + list + ";"));
}

std::optional<bool> LiveDocument::GetChecked(HTMLElement element) {
    // Elements other than INPUT return null, which is not a boolean and so becomes nullopt.
    const auto value = OnElement(element, "return e.tagName === 'INPUT' ? e.checked : null;");
    if (!value || value->kind != ScriptValue::Kind::Boolean)
        return std::nullopt;
    return value->boolean;
}

bool LiveDocument::PutChecked(HTMLElement element, bool checked) {
    return True(
        OnElement(element, std::string("if (e.tagName !== 'INPUT') return false; e.checked = ") +
                               (checked ? "true" : "false") + "; return true;"));
}

std::optional<std::string> LiveDocument::GetValue(HTMLElement element) {
    // The value is forced to a string in the page. Elements without a value property give nullopt.
    return Text(OnElement(element, "return 'value' in e ? String(e.value) : null;"));
}

bool LiveDocument::PutValue(HTMLElement element, std::string_view value) {
    return True(OnElement(element, "if (!('value' in e)) return false; e.value = " +
                                       Literal(value) + "; return true;"));
}

std::vector<std::string> LiveDocument::GetOptions(HTMLElement element) {
    std::vector<std::string> out;
    // Only the option values are read, not their labels. Non-string entries are dropped, and an
    // element without options gives an empty list.
    const auto text =
        Text(OnElement(element,
                       "return e.options ? JSON.stringify(Array.prototype.map.call(e.options, "
                       "function (o) { return o.value; })) : null;"));
    if (!text)
        return out;
    const auto list = nlohmann::json::parse(*text, nullptr, false);
    if (list.is_array())
        for (const auto& v : list)
            if (v.is_string())
                out.push_back(v.get<std::string>());
    return out;
}

std::optional<int> LiveDocument::GetSelectedIndex(HTMLElement element) {
    const auto value = OnElement(element, "return 'selectedIndex' in e ? e.selectedIndex : null;");
    if (!value || value->kind != ScriptValue::Kind::Number)
        return std::nullopt;
    // The page's number is truncated to int, so -1 (no selection) passes through as -1.
    return static_cast<int>(value->number);
}

bool LiveDocument::PutSelectedIndex(HTMLElement element, int index) {
    return True(OnElement(element, "if (!('selectedIndex' in e)) return false; e.selectedIndex = " +
                                       std::to_string(index) + "; return true;"));
}

HTMLElement LiveDocument::CreateElement(std::string_view tag) {
    // The new element gets an id but is not in the page until AppendChild places it.
    return Element(browser_.Evaluate("__orvanta.id(document.createElement(" + Literal(tag) + "))"));
}

bool LiveDocument::SetText(HTMLElement element, std::string_view text) {
    // Elements with a text property, such as script elements, have it set. Other elements have
    // textContent set instead.
    return True(OnElement(element, "e.text !== undefined ? (e.text = " + Literal(text) +
                                       ") : (e.textContent = " + Literal(text) +
                                       "); return true;"));
}

bool LiveDocument::AppendChild(HTMLElement parent, HTMLElement child) {
    // The child is looked up in the page as well, and an unknown child id gives false without
    // appending anything.
    return True(OnElement(parent, "const c = __orvanta.el(" + std::to_string(child) +
                                      "); if (!c) return false; e.appendChild(c); return true;"));
}

}  // namespace tavrin
