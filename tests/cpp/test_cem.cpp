/*
 * Table tests for the manifest helpers: parse_type turns a type text into a prop type, checked
 * through its JSON spelling, and opaque_type_text, clean_default, pascal_case and is_opaque_only
 * are each checked against rows of text and expected result. Two parse_cem_json tests follow. One
 * builds large manifests and measures the arena's peak through detail::arena_peak. The other
 * checks that a member whose long name is also an attribute's name is left out of the fields, in
 * either reading order.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "cem.hpp"
#include "operations.hpp"

using namespace vorlan;

namespace {

// Stands for a text the manifest leaves out, as distinct from an empty one; several tables check
// that both give the same result.
constexpr std::optional<std::string_view> kAbsent = std::nullopt;

// Renders the prop type through json::Writer so rows compare against spellings such as "Str" or
// {"Optional":"Str"}.
std::string written(const cem::PropType& t) {
    json::Writer w;
    cem::write_prop_type(w, t);
    return std::string(w.out);
}

// Wraps present text in angle brackets, so an empty result shows as "<>" and never matches an
// absent one, shown as "absent".
std::string shown(std::optional<std::string_view> s) {
    return s ? std::string("<").append(*s).append(">") : std::string("absent");
}

struct TypeRow {
    std::optional<std::string_view> text;
    const char* expected;
};

// Blank text, bare bars and null or undefined alone give Any. One primitive joined with null or
// undefined gives Optional. Quoted literals alone give Enum, keeping duplicates, inner spaces and
// escapes as written. A literal beside string collapses to Str, while mixed primitives,
// capitalised names and arrays give Any. No-break, ideographic and line-separator spaces are
// trimmed, but control characters, zero width space, byte order mark and malformed UTF-8 are not
// white space.
TEST(CemParseType, Table) {
    const TypeRow rows[] = {
        {kAbsent, "\"Any\""},
        {"", "\"Any\""},
        {"  \n ", "\"Any\""},
        {"|", "\"Any\""},
        {" | | ", "\"Any\""},
        {"null", "\"Any\""},
        {"undefined", "\"Any\""},
        {"undefined | null", "\"Any\""},
        {"string", "\"Str\""},
        {"string | undefined", R"({"Optional":"Str"})"},
        {"null | string", R"({"Optional":"Str"})"},
        {"number", "\"Number\""},
        {"boolean", "\"Bool\""},
        {"boolean | null", R"({"Optional":"Bool"})"},
        {"'primary' | 'secondary'", R"({"Enum":["primary","secondary"]})"},
        {"'a' | 'a'", R"({"Enum":["a","a"]})"},
        {"''", R"({"Enum":[""]})"},
        {"' a '", R"({"Enum":[" a "]})"},
        {"'on' | 'off' | null", R"({"Optional":{"Enum":["on","off"]}})"},
        {"undefined|'x'", R"({"Optional":{"Enum":["x"]}})"},
        {"\"a\" | \"b\"", R"({"Enum":["a","b"]})"},
        {"'a\\'b'", R"({"Enum":["a\\'b"]})"},
        {"'a\" | 'b'", "\"Any\""},
        {"'a\"", "\"Any\""},
        {"'auto' | string", "\"Str\""},
        {"string | string", "\"Str\""},
        {"string | 'auto' | null", R"({"Optional":"Str"})"},
        {"'auto' | number", "\"Any\""},
        {"number | string", "\"Any\""},
        {"number | boolean | null", "\"Any\""},
        {"number | undefined", R"({"Optional":"Number"})"},
        {"String", "\"Any\""},
        {"Number", "\"Any\""},
        {"string[]", "\"Any\""},
        {"Array<string>", "\"Any\""},
        {"object", "\"Any\""},
        {"any", "\"Any\""},
        {"unknown | null", "\"Any\""},
        {"'", "\"Any\""},
        {"'a|b'", "\"Any\""},
        {"\xC2\xA0string\xC2\xA0", "\"Str\""},                      // no-break space
        {"\xE3\x80\x80number\xE3\x80\x80|\xE2\x80\xA8null", R"({"Optional":"Number"})"},  // ideographic, line sep.
        {"\x1Cstring", "\"Any\""},
        {"string\x1F", "\"Any\""},
        {"\xE2\x80\x8Bstring", "\"Any\""},                          // zero width space
        {"string\xEF\xBB\xBF", "\"Any\""},                          // byte order mark
        {"\xFFstring", "\"Any\""},                                  // malformed UTF-8 is no white space
        {"'\xE2\x80\x83' | '\xC3\xA9'", "{\"Enum\":[\"\xE2\x80\x83\",\"\xC3\xA9\"]}"},
    };
    // The failure label is the row's text, or "absent" for a missing one.
    for (const TypeRow& row : rows)
        EXPECT_EQ(written(cem::parse_type(row.text)), row.expected) << (row.text ? *row.text : "absent");
}

// expected is empty when the function under test must return nothing.
struct TextRow {
    std::optional<std::string_view> text;
    std::optional<std::string> expected;
};

// Blank text, types parse_type understands, and any or unknown, optionally followed by "|
// undefined" split by white space, give nothing. "any|undefined" without spaces is kept. Other
// text comes back with each run of white space collapsed to one space, so "{\n    a: string;\n
// b:   number\n}" becomes "{ a: string; b: number }". An ideographic space turns into a plain one,
// but a zero width space or \x1C is kept as a character.
TEST(CemOpaqueTypeText, Table) {
    const TextRow rows[] = {
        {kAbsent, std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"string", std::nullopt},
        {"'a' | 'b'", std::nullopt},
        {"boolean | null", std::nullopt},
        {"any", std::nullopt},
        {"unknown", std::nullopt},
        {"any | undefined", std::nullopt},
        {"unknown | undefined", std::nullopt},
        {"  any\n", std::nullopt},
        {"any\n| undefined", std::nullopt},
        {"unknown\t|\xC2\xA0\xC2\xA0undefined", std::nullopt},
        {"any|undefined", "any|undefined"},
        {"undefined", "undefined"},
        {"Array<string>", "Array<string>"},
        {"Foo | null", "Foo | null"},
        {"Any", "Any"},
        {"{\n    a: string;\n    b:   number\n}", "{ a: string; b: number }"},
        {"Map<\xE3\x80\x80string,\xE2\x80\x8Bnumber>", "Map< string,\xE2\x80\x8Bnumber>"},
        {"a\x1C  b", "a\x1C b"},
    };
    for (const TextRow& row : rows)
        EXPECT_EQ(shown(cem::opaque_type_text(row.text)), shown(row.expected)) << (row.text ? *row.text : "absent");
}

// Blank text, null and undefined give nothing, and only lowercase true and false pass. Quoted text
// loses its matching quotes but keeps escapes, so 'a\'b' gives a\'b, and an unmatched quote gives
// nothing. Decimal numbers pass trimmed but otherwise as written, including a sign, a bare leading
// or trailing dot, leading zeros and 1e400, and so do NaN and Infinity spellings such as "inf" or
// "+INF". Hex, digit separators, units, incomplete exponents, "infinite", arrays and objects give
// nothing.
TEST(CemCleanDefault, Table) {
    const TextRow rows[] = {
        {kAbsent, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"null", std::nullopt},
        {"undefined", std::nullopt},
        {" undefined\n", std::nullopt},
        {"\xC2\xA0null\xE3\x80\x80", std::nullopt},
        {"true", "true"},
        {"false", "false"},
        {" false ", "false"},
        {"True", std::nullopt},
        {"FALSE", std::nullopt},
        {"Null", std::nullopt},
        {"'primary'", "primary"},
        {"\"primary\"", "primary"},
        {"''", ""},
        {"\"\"", ""},
        {"' padded '", " padded "},
        {"'a\\'b'", "a\\'b"},
        {"'", std::nullopt},
        {"'abc", std::nullopt},
        {"'abc\"", std::nullopt},
        {"0", "0"},
        {"-2.5e3", "-2.5e3"},
        {"+1", "+1"},
        {".5", ".5"},
        {"5.", "5."},
        {"1E5", "1E5"},
        {"1e-5", "1e-5"},
        {"1e+5", "1e+5"},
        {"007", "007"},
        {"1e400", "1e400"},
        {"NaN", "NaN"},
        {"-Infinity", "-Infinity"},
        {"inf", "inf"},
        {"+INF", "+INF"},
        {" 42 ", "42"},
        {"\xC2\xA0" "42\xE3\x80\x80", "42"},
        {"0x10", std::nullopt},
        {"1_000", std::nullopt},
        {"1,5", std::nullopt},
        {"5px", std::nullopt},
        {"e5", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {".e1", std::nullopt},
        {"1 000", std::nullopt},
        {"infinite", std::nullopt},
        {"--1", std::nullopt},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
        {"new Map()", std::nullopt},
        {"\x1C" "42", std::nullopt},
        {"42\xEF\xBB\xBF", std::nullopt},
    };
    for (const TextRow& row : rows)
        EXPECT_EQ(shown(cem::clean_default(row.text)), shown(row.expected)) << (row.text ? *row.text : "absent");
}

// The tag splits on '-' and '_' with empty pieces dropped, and only the first character of each
// piece is uppercased, so "MY-bUTTON" gives "MYBUTTON". Uppercasing follows full Unicode mappings:
// ß becomes "SS" and the fi ligature "FI", and a character with no uppercase passes through.
TEST(CemPascalCase, Table) {
    struct Row {
        const char* tag;
        const char* expected;
    };
    const Row rows[] = {
        {"my-el_x", "MyElX"},
        {"x--y", "XY"},
        {"-a-", "A"},
        {"1-a", "1A"},
        {"my-button", "MyButton"},
        {"MY-bUTTON", "MYBUTTON"},
        {"\xC3\x9F" "ab-c", "SSabC"},        // sharp s
        {"\xEF\xAC\x81le-x", "FIleX"},       // ligature fi
        {"\xC3\xA9t\xC3\xA9-\xC3\xA9", "\xC3\x89t\xC3\xA9\xC3\x89"},
        {"\xE4\xB8\xAD-a", "\xE4\xB8\xAD" "A"},  // no mapping
        {"---", ""},
        {"_-_", ""},
        {"", ""},
        {"a", "A"},
    };
    for (const Row& row : rows) EXPECT_EQ(cem::pascal_case(row.tag), row.expected) << row.tag;
}

// True only when every union member other than null or undefined is one of the listed element-like
// names. A name may carry any number of [] suffixes and one Array<> or ReadonlyArray<> around it.
// Nested generics, a union inside one, unknown prefixes and empty text are false. An empty member,
// as in "Node[] | |", is skipped.
TEST(CemOpaqueOnly, Table) {
    struct Row {
        const char* text;
        bool expected;
    };
    const Row rows[] = {
        {"Node", true},
        {"HTMLElement", true},
        {"HTMLInputElement | null", true},
        {"SVGElement[]", true},
        {"Array<Element>", true},
        {"ReadonlyArray<CSSResult>", true},
        {"MathMLElement", true},
        {"Element | undefined", true},
        {"TemplateResult[][]", true},
        {"Array< Node [] >[]", true},
        {"\xC2\xA0ShadowRoot\xC2\xA0|\xE3\x80\x80null", true},
        {"", false},
        {"null", false},
        {"undefined | null", false},
        {"string", false},
        {"MathML", false},
        {"HTMLFoo", false},
        {"html-element", false},
        {"htmlElement", false},
        {"Node | string", false},
        {"[]", false},
        {"Array<Array<Node>>", false},
        {"Array<Node | null>", false},
        {"Node[] | |", true},
        {"Array<>", false},
    };
    for (const Row& row : rows) EXPECT_EQ(cem::is_opaque_only(row.text), row.expected) << row.text;
}

// What an element's record holds is taken back once the element is written, and what
// a declaration holds once the declaration is: however long the manifest, the arena
// holds a few blocks and the lists of names of one declaration.
TEST(CemParse, ArenaHoldsOneElementAtATime) {
    // Each element text holds t at least once, so 8000 of them make a manifest of at least 8 MB.
    // Anything kept per element would push the peak past a quarter of that.
    constexpr int kElements = 8000;
    const std::string t(1000, 't');  // too long to be kept inside a text's own record
    const std::string declaration = R"({"customElement":true,"tagName":"x-a",)";
    // head opens the list inside one declaration and tail closes it. In the declarations row the
    // repeated element is itself a whole declaration, so both are empty.
    struct Row {
        const char* what;
        std::string head, element, tail;
    };
    const Row rows[] = {
        {"attributes", declaration + R"("attributes":[)",
         R"({"name":")" + t + R"(","type":{"text":"')" + t + "' | '" + t + R"('"},"default":"')" + t +
             R"('","description":")" + t + R"("})",
         "]}"},
        {"members", declaration + R"("members":[)",
         R"({"kind":"field","name":")" + t + R"(","type":{"text":"{ )" + t + R"( }"},"default":"')" + t +
             R"('","description":")" + t + R"("})",
         "]}"},
        {"events", declaration + R"("events":[)", R"({"name":")" + t + R"("})", "]}"},
        {"declarations", "", R"({"customElement":true,"tagName":")" + t + R"(","summary":")" + t +
                                 R"(","description":")" + t + R"("})", ""},
    };
    for (const Row& row : rows) {
        std::string manifest = R"({"modules":[{"declarations":[)" + row.head;
        // The conditional appends a comma before every element but the first.
        for (int i = 0; i < kElements; ++i) (i ? manifest.append(",") : manifest).append(row.element);
        manifest.append(row.tail).append("]}]}");
        std::size_t peak = 0;
        // A local counter is installed for this parse only. The previous pointer is put back right
        // after, before any assertion can return early.
        std::size_t* const outer = std::exchange(detail::arena_peak, &peak);
        const Result<Buffer> schemas = cem::parse_cem_json(manifest);
        detail::arena_peak = outer;
        ASSERT_TRUE(schemas.ok()) << row.what;
        EXPECT_LT(peak, manifest.size() / 4) << row.what;
    }
}

// Names long enough to be held outside their records, which die before the names are
// compared: a member named as an attribute is dropped whichever is read first.
TEST(CemParse, FieldsLeaveOutAttributesByLongNames) {
    // The two names differ only in their last character, so telling them apart needs the whole
    // text.
    const std::string one = "a-name-long-enough-1", two = "a-name-long-enough-2";
    // Members are written as field entries with kind "field"; attributes as plain name entries.
    const auto list = [](const std::string& key, std::initializer_list<std::string> names) {
        std::string out = "\"" + key + "\":[";
        for (const std::string& n : names) {
            if (out.back() != '[') out += ',';
            out += key == "members" ? R"({"kind":"field","name":")" + n + "\"}" : R"({"name":")" + n + "\"}";
        }
        return out + "]";
    };
    // x-a lists members before attributes and x-b the reverse, so both reading orders are covered.
    // Each time, the name shared with an attribute lands in props only.
    const std::string manifest = R"({"modules":[{"declarations":[)"
                                 R"({"customElement":true,"tagName":"x-a",)" +
                                 list("members", {one, two, "s"}) + "," + list("attributes", {two}) + "}," +
                                 R"({"customElement":true,"tagName":"x-b",)" + list("attributes", {one}) + "," +
                                 list("members", {one, two}) + "}]}]}";
    // Each expected entry ends this way: no type is given, so the type comes out as Any.
    const std::string any = R"(","ty":"Any"})";
    const Result<Buffer> schemas = cem::parse_cem_json(manifest);
    ASSERT_TRUE(schemas.ok()) << schemas.error();
    // class_name comes from pascal_case of the tag ("x-a" gives "XA"), and events and slots stay
    // empty because none are declared.
    EXPECT_EQ(schemas.value().view(),
              R"([{"tag_name":"x-a","class_name":"XA","props":[{"name":")" + two + any +
                  R"(],"fields":[{"name":")" + one + any + R"(,{"name":"s)" + any +
                  R"(],"events":[],"slots":[]},{"tag_name":"x-b","class_name":"XB","props":[{"name":")" + one + any +
                  R"(],"fields":[{"name":")" + two + any + R"(],"events":[],"slots":[]}])");
}

}  // namespace
