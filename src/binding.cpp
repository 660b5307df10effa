/*
 * Reads, checks and rewrites binding records as JSON, driven by the record tables kBinding,
 * kOptions, kSelection and kMethods. Each table's slot numbers are the case labels of the
 * per-field readers and writers, so one table fixes both which members are accepted and the order
 * they are written in. read_binding only fills a Binding member by member. normalize_binding_json
 * then checks the rules between fields, validates the raw compute value as an expression, and
 * writes the record back in canonical form.
 */
#include "binding.hpp"

#include <cstdint>
#include <iterator>
#include <string_view>

#include "action.hpp"
#include "json/collections.hpp"
#include "json/record.hpp"
#include "operations.hpp"

namespace vorlan::node {
namespace {

// Indexed by enumerator value, so the order must match BindMode (0 "one-way" is OneWay). The same
// holds for the codec and encode names, since readers cast the matched index to the enum and
// writers index by it.
constexpr std::string_view kModeNames[] = {"one-way", "two-way"};
constexpr std::string_view kCodecNames[] = {"number", "json"};
constexpr std::string_view kEncodeNames[] = {"string"};

// Every Binding member but mode carries kDefault, and the writer's skip test below never omits
// mode either.
constexpr auto kDefault = json::Presence::Default;

// The order of this list is the slot numbering used by field() and the order write_binding emits
// members in, so reordering it changes the canonical text.
constexpr auto kBinding = json::record("struct Binding", {{"field", kDefault},
                                                          {"compute", kDefault},
                                                          {"mode"},
                                                          {"event", kDefault},
                                                          {"methods", kDefault},
                                                          {"state", kDefault},
                                                          {"defer", kDefault},
                                                          {"codec", kDefault},
                                                          {"encode", kDefault},
                                                          {"scale", kDefault},
                                                          {"selection", kDefault},
                                                          {"options", kDefault}});
// Only disabled, codec and encode carry kDefault, and only those three may be skipped when
// written.
constexpr auto kOptions = json::record(
    "struct BindingOptions",
    {{"value"}, {"label"}, {"disabled", kDefault}, {"codec", kDefault}, {"encode", kDefault}});
// Slots 0..2 are tag, value and selected, mirrored by kSelectionMembers; all three are always
// written.
constexpr auto kSelection = json::record("struct BindingSelection", {{"tag"}, {"value"}, {"selected"}});
// The open and close methods: an array of two texts only.
constexpr auto kMethods = json::record("", {{"open"}, {"close"}}, json::Undeclared::Skip, json::Form::Tuple);

// A field's index in its table, named.
consteval int field(std::string_view name) { return kBinding.slot(name); }
consteval int option(std::string_view name) { return kOptions.slot(name); }

// Reads a value that may be null into an optional enum. A matched name's index becomes the
// enumerator, e.g. "json" in kCodecNames is index 1, so BindingCodec::Json.
template <class E, std::size_t N>
bool read_opt_enum(json::Reader& r, const std::string_view (&names)[N], std::optional<E>& out) {
    return json::read_nullable(r, out, [&](json::Reader& in, E& e) {
        int index = 0;
        if (!json::read_unit_variant(in, names, index)) return false;
        e = static_cast<E>(index);
        return true;
    });
}

// Tuple form: the methods are an array, slot 0 going to first (open) and slot 1 to second (close),
// e.g. ["a","b"] gives {"a","b"}.
bool read_methods(json::Reader& r, std::pair<String, String>& out) {
    return json::read_record(r, kMethods, [&](int i) { return r.read_string(i == 0 ? out.first : out.second); });
}

// Pointers to members in kSelection slot order, so one lambda reads or writes any selection field
// by index.
String BindingSelection::*const kSelectionMembers[] = {&BindingSelection::tag, &BindingSelection::value,
                                                       &BindingSelection::selected};

bool read_selection(json::Reader& r, BindingSelection& out) {
    return json::read_record(r, kSelection, [&](int i) { return r.read_string(out.*kSelectionMembers[i]); });
}

// Called once per member the record reader meets, with i the member's slot in kOptions.
bool read_options_field(json::Reader& r, int i, BindingOptions& out) {
    switch (i) {
        case option("value"): return r.read_string(out.value);
        case option("label"): return r.read_string(out.label);
        case option("disabled"): return json::read_optional_string(r, out.disabled);
        case option("codec"): return read_opt_enum(r, kCodecNames, out.codec);
        case option("encode"): return read_opt_enum(r, kEncodeNames, out.encode);
    }
    return false;  // not reached: every field of kOptions has its case
}

bool read_options(json::Reader& r, BindingOptions& out) {
    return json::read_record(r, kOptions, [&](int i) { return read_options_field(r, i, out); });
}

bool read_binding_field(json::Reader& r, int i, Binding& b) {
    switch (i) {
        case field("field"): return json::read_optional_string(r, b.field);
        // compute is kept as a generic JSON value, not read as an expression;
        // normalize_binding_json validates it afterwards.
        case field("compute"): return json::read_nullable(r, b.compute, [](json::Reader& in, json::JsonValue& v) {
            return in.parse_value(v);
        });
        // The matched name's index in kModeNames is cast straight to BindMode.
        case field("mode"): {
            int mode = 0;
            if (!json::read_unit_variant(r, kModeNames, mode)) return false;
            b.mode = static_cast<BindMode>(mode);
            return true;
        }
        case field("event"): return json::read_optional_string(r, b.event);
        case field("methods"): return json::read_nullable(r, b.methods, read_methods);
        case field("state"): return json::read_optional_string(r, b.state);
        case field("defer"): return json::read_nullable(r, b.defer, [](json::Reader& in, bool& v) { return in.read_bool(v); });
        case field("codec"): return read_opt_enum(r, kCodecNames, b.codec);
        case field("encode"): return read_opt_enum(r, kEncodeNames, b.encode);
        case field("scale"): return json::read_nullable(r, b.scale, [](json::Reader& in, double& v) { return in.read_f64(v, "f64"); });
        case field("selection"): return json::read_nullable(r, b.selection, read_selection);
        case field("options"): return json::read_nullable(r, b.options, read_options);
    }
    return false;  // not reached: every field of kBinding has its case
}

// Assumes e is a valid enumerator, since its value indexes names unchecked.
template <class E, std::size_t N>
void write_enum(json::Writer& w, const std::string_view (&names)[N], E e) {
    w.string(names[static_cast<int>(e)]);
}

// The skip test always returns false, so all three strings are always written.
void write_selection(json::Writer& w, const BindingSelection& s) {
    w.raw('{');
    json::write_members(
        w, kSelection, false, [](int) { return false; }, [&](int i) { w.string(s.*kSelectionMembers[i]); });
    w.raw('}');
}

// Only absent optional members are skipped; value and label are always written.
void write_options(json::Writer& w, const BindingOptions& o) {
    w.raw('{');
    json::write_members(
        w, kOptions, false,
        [&](int i) {
            switch (i) {
                case option("disabled"): return !o.disabled;
                case option("codec"): return !o.codec;
                case option("encode"): return !o.encode;
            }
            return false;
        },
        [&](int i) {
            switch (i) {
                case option("value"): return w.string(o.value);
                case option("label"): return w.string(o.label);
                case option("disabled"): return w.string(*o.disabled);
                case option("codec"): return write_enum(w, kCodecNames, *o.codec);
                case option("encode"): return write_enum(w, kEncodeNames, *o.encode);
            }
        });
    w.raw('}');
}

}  // namespace

// Fills fields by slot; the one-of-field-or-compute, mode and codec rules are checked only by
// normalize_binding_json.
bool read_binding(json::Reader& r, Binding& out) {
    return json::read_record(r, kBinding, [&](int i) { return read_binding_field(r, i, out); });
}

// The first callback tells write_members to skip a member when its optional is empty. The second
// writes a present member, dereferencing optionals only after that check.
void write_binding(json::Writer& w, const Binding& b) {
    w.raw('{');
    json::write_members(
        w, kBinding, false,
        [&](int i) {
            switch (i) {
                case field("field"): return !b.field;
                case field("compute"): return !b.compute;
                case field("event"): return !b.event;
                case field("methods"): return !b.methods;
                case field("state"): return !b.state;
                case field("defer"): return !b.defer;
                case field("codec"): return !b.codec;
                case field("encode"): return !b.encode;
                case field("scale"): return !b.scale;
                case field("selection"): return !b.selection;
                case field("options"): return !b.options;
            }
            return false;
        },
        [&](int i) {
            switch (i) {
                case field("field"): return w.string(*b.field);
                case field("compute"): return json::write_value(w, *b.compute);
                case field("mode"): return write_enum(w, kModeNames, b.mode);
                case field("event"): return w.string(*b.event);
                // Written as a two-element array to match kMethods' tuple form, so reading the
                // output back gives the same pair.
                case field("methods"):
                    w.raw('[');
                    w.string(b.methods->first);
                    w.raw(',');
                    w.string(b.methods->second);
                    return w.raw(']');
                case field("state"): return w.string(*b.state);
                case field("defer"): return w.boolean(*b.defer);
                case field("codec"): return write_enum(w, kCodecNames, *b.codec);
                case field("encode"): return write_enum(w, kEncodeNames, *b.encode);
                case field("scale"): return w.f64(*b.scale);
                case field("selection"): return write_selection(w, *b.selection);
                case field("options"): return write_options(w, *b.options);
            }
        });
    w.raw('}');
}

// Member-wise comparisons. Two empty optionals compare equal, and an empty optional never equals a
// filled one.
bool operator==(const BindingSelection& a, const BindingSelection& b) {
    return a.tag == b.tag && a.value == b.value && a.selected == b.selected;
}

bool operator==(const BindingOptions& a, const BindingOptions& b) {
    return a.value == b.value && a.label == b.label && a.disabled == b.disabled && a.codec == b.codec &&
           a.encode == b.encode;
}

bool operator==(const Binding& a, const Binding& b) {
    return a.field == b.field && a.compute == b.compute && a.mode == b.mode && a.event == b.event &&
           a.methods == b.methods && a.state == b.state && a.defer == b.defer && a.codec == b.codec &&
           a.encode == b.encode && a.scale == b.scale && a.selection == b.selection && a.options == b.options;
}

// All parsing and writing happen inside in_arena; the finished buffer is moved out as the result.
Result<Buffer> normalize_binding_json(std::string_view value) {
    return in_arena([&]() -> Result<Buffer> {
        Binding b;
        json::Reader r(value);
        // A valid binding followed by further characters still fails, through end_of_text, with
        // the reader's error text.
        if (!read_binding(r, b) || !r.end_of_text()) return fail(r.error().text());
        // Both present or both absent fails. For example, {"field":"x","mode":"one-way"} passes,
        // and adding a compute to it fails.
        if (b.field.has_value() == b.compute.has_value()) return fail("binding requires exactly one of field or compute");
        // A computed binding cannot write back, so two-way mode is refused for it.
        if (b.compute && b.mode != BindMode::OneWay) return fail("computed bindings must use one-way mode");
        // encode is allowed with the number codec or no codec, and refused only with json.
        if (b.codec == BindingCodec::Json && b.encode) return fail("binding encode cannot be combined with the json codec");
        if (b.compute) {
            // The compute value is checked only as an expression whose outermost tag is a string.
            // The returned message has no position and is prefixed here.
            if (std::optional<Message> error = action::expr_json_value_error(*b.compute))
                return fail("invalid binding compute expression: " + *error);
        }
        // The rewrite puts members in kBinding order and drops absent optionals, so equal bindings
        // give identical text.
        json::Writer w;
        write_binding(w, b);
        return std::move(w.out);
    });
}

}  // namespace vorlan::node
