#pragma once
// The custom-elements manifest import: the manifest records, the prop types made
// from type texts, and the component schemas built from the manifest.
#include <optional>
#include <string_view>
#include <variant>

#include "memory/arena.hpp"
#include "memory/box.hpp"
#include "json/json.hpp"
#include "memory/result.hpp"

namespace vorlan::cem {

// ---- manifest records (read one at a time: parse_cem_json keeps none past its declaration) ----
// Their texts and lists, like those of the prop types and schemas below, come from the
// arena: any of them may be as long as the manifest.

struct TypeText {
    std::optional<String> text;
};

struct Named {
    String name;
};

struct Attribute {
    String name;
    std::optional<TypeText> type;
    std::optional<String> default_;
    std::optional<String> description;
};

struct Member {
    String kind;
    String name;
    std::optional<TypeText> type;
    std::optional<String> privacy;
    bool static_ = false;
    bool readonly = false;
    bool inherited_from = false;  // present and not null: a value of any shape, never looked at
    std::optional<String> attribute;
    std::optional<String> default_;
    std::optional<String> description;
};

// ---- prop types ---------------------------------------------------------

struct PropType;

namespace prop {
struct Bool {
    friend bool operator==(const Bool&, const Bool&) = default;
};
struct Str {
    friend bool operator==(const Str&, const Str&) = default;
};
struct Number {
    friend bool operator==(const Number&, const Number&) = default;
};
struct Enum {
    Vector<String> values;
    friend bool operator==(const Enum&, const Enum&) = default;
};
struct Optional {
    Box<PropType> inner;
    friend bool operator==(const Optional&, const Optional&);
};
struct Any {
    friend bool operator==(const Any&, const Any&) = default;
};
}  // namespace prop

struct PropType {
    std::variant<prop::Bool, prop::Str, prop::Number, prop::Enum, prop::Optional, prop::Any> v;
    friend bool operator==(const PropType&, const PropType&) = default;
};

namespace prop {
inline bool operator==(const Optional& a, const Optional& b) { return a.inner == b.inner; }
}  // namespace prop

// Absent texts stand for a type or default the manifest does not give.
PropType parse_type(std::optional<std::string_view> t);
std::optional<String> opaque_type_text(std::optional<std::string_view> t);
std::optional<String> clean_default(std::optional<std::string_view> d);

void write_prop_type(json::Writer& w, const PropType& t);

// ---- component schemas --------------------------------------------------

struct PropSchema {
    String name;
    PropType ty;
    std::optional<String> type_text;
    std::optional<String> default_;
    std::optional<String> doc;
};

inline constexpr std::string_view BUILTIN_MEMBERS[] = {
    "accessKey", "adoptedStyleSheets", "attributes", "autocapitalize", "autofocus", "classList", "className",
    "contentEditable", "dataset", "dir", "draggable", "enterKeyHint", "hidden", "id", "innerHTML", "innerText",
    "inert", "lang", "nodeValue", "nonce", "outerHTML", "outerText", "part", "popover", "shadowRoot", "slot",
    "spellcheck", "style", "tabIndex", "textContent", "title", "translate",
};

inline constexpr std::string_view OPAQUE_TYPE_NAMES[] = {
    "AbortController", "AbortSignal", "CSSResult", "CSSResultArray", "CSSResultGroup", "CSSStyleDeclaration",
    "CSSStyleSheet", "Document", "DocumentFragment", "Element", "ElementInternals", "EventTarget",
    "IntersectionObserver", "MutationObserver", "Node", "NodeList", "ResizeObserver", "ShadowRoot", "StyleSheet",
    "StyleSheetList", "TemplateResult",
};

String pascal_case(std::string_view tag);
// True when every piece of the type text is undefined, null or a DOM/rendering
// object type, and at least one is the latter.
bool is_opaque_only(std::string_view type_text);

void write_prop_schema(json::Writer& w, const PropSchema& p);

}  // namespace vorlan::cem
