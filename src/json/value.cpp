/*
 * Builds the readable messages used in errors: the position suffix, lists of expected names, and
 * descriptions of a value that was found, with strings quoted and escaped. It also holds deep
 * equality for JsonValue, member sorting and a UTF-8 validity check. The describe functions switch
 * on the kind and end up in describe_u64, describe_i64, describe_f64 or describe_string.
 */
#include <algorithm>
#include <charconv>

#include "json/json.hpp"
#include "memory/key_order.hpp"
#include "json/unicode.hpp"
#include "json/utf8.hpp"

namespace vorlan::json {

// The " at line L column C" suffix is added only when the error carries a position.
Message Error::text() const {
    if (!positioned) return message;
    Message out = message;
    out.append(" at line ");
    out.append(decimal(line));
    out.append(" column ");
    out.append(decimal(column));
    return out;
}

// With the names a, b and c this gives "one of `a`, `b`, `c`". With a count of 0 the last branch
// runs and gives only "one of ".
Message expected_names(const std::string_view* names, std::size_t count) {
    Message out;
    if (count == 1) {
        out.append("`").append(names[0]).append("`");
    } else if (count == 2) {
        out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
    } else {
        out.append("one of ");
        for (std::size_t i = 0; i < count; ++i) {
            if (i) out.append(", ");
            out.append("`").append(names[i]).append("`");
        }
    }
    return out;
}

Message invalid_type(std::string_view found, std::string_view expected) {
    return Message("invalid type: ").append(found).append(", expected ").append(expected);
}

Message invalid_value(std::string_view found, std::string_view expected) {
    return Message("invalid value: ").append(found).append(", expected ").append(expected);
}

Message invalid_length(std::size_t length, std::string_view expected) {
    return Message("invalid length ").append(decimal(length)).append(", expected ").append(expected);
}

Message missing_field(std::string_view key) { return Message("missing field `").append(key).append("`"); }

Message duplicate_field(std::string_view key) { return Message("duplicate field `").append(key).append("`"); }

Message unknown_field(std::string_view key, std::string_view expected) {
    return Message("unknown field `").append(key).append("`, expected ").append(expected);
}

Message unknown_variant(std::string_view name, std::string_view expected) {
    return Message("unknown variant `").append(name).append("`, expected ").append(expected);
}

Message describe_u64(std::uint64_t v) { return "integer `" + decimal(v) + "`"; }
Message describe_i64(std::int64_t v) {
    if (v >= 0) return describe_u64(static_cast<std::uint64_t>(v));
    // The magnitude comes from unsigned negation, so INT64_MIN works too, where -v would overflow.
    // For example, -5 becomes "integer `-5`".
    return "integer `-" + decimal(0 - static_cast<std::uint64_t>(v)) + "`";
}

namespace {

// One UTF-8 sequence; invalid bytes come out as U+FFFD, one at a time.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    const utf8::Sequence seq = utf8::decode(s, i);
    // A bad or cut-off sequence uses up only its first byte, so the next byte gets its own chance
    // to start a valid sequence.
    if (seq.length == 0) {
        ++i;
        return 0xfffd;
    }
    i += static_cast<std::size_t>(seq.length);
    return seq.code_point;
}

}  // namespace

Message describe_string(std::string_view s) {
    Message out = "string \"";
    std::size_t i = 0;
    while (i < s.size()) {
        // A run of printable ASCII but the quote and the backslash stands for itself: one append.
        std::size_t start = i;
        while (i < s.size() && s[i] >= 0x20 && s[i] < 0x7f && s[i] != '"' && s[i] != '\\') ++i;
        if (i != start) {
            out.append(s.substr(start, i - start));
            continue;
        }
        // This is reached only at a quote, a backslash, a control byte, DEL or a non-ASCII byte,
        // and start marks where its sequence begins.
        char32_t c = decode_utf8(s, i);
        switch (c) {
            case '"': out.append("\\\""); continue;
            case '\\': out.append("\\\\"); continue;
            case '\n': out.append("\\n"); continue;
            case '\r': out.append("\\r"); continue;
            case '\t': out.append("\\t"); continue;
            case 0: out.append("\\0"); continue;
            default: break;
        }
        // The hex digits are lowercase and have no padding, since to_chars writes base 16 that
        // way. Twelve chars is more than the eight digits any char32_t needs.
        if (unicode::is_escaped_in_description(c)) {
            char buf[12];
            auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
            out.append("\\u{").append(buf, static_cast<std::size_t>(r.ptr - buf)).append("}");
        } else if (c == 0xfffd && i - start == 1) {
            out.append("\xef\xbf\xbd");
        } else {
            // Valid sequences that need no escape are copied as their original bytes.
            out.append(s.substr(start, i - start));
        }
    }
    out.push_back('"');
    return out;
}

Message Number::describe() const {
    switch (kind) {
        case Kind::U64: return describe_u64(u);
        case Kind::I64: return describe_i64(i);
        case Kind::F64: return describe_f64(f);
    }
    return {};
}

// Arrays and objects are described only by their kind, never by their contents.
Message JsonValue::describe() const {
    switch (kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return *as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::U64: return describe_u64(*as_u64());
        case Kind::I64: return describe_i64(*as_i64());
        case Kind::F64: return describe_f64(*as_f64());
        case Kind::String: return describe_string(*as_string());
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return {};
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    // The variant index is checked first, so U64 1, I64 1 and F64 1.0 all compare unequal.
    if (a.v.index() != b.v.index()) return false;
    switch (a.kind()) {
        case JsonValue::Kind::Null: return true;
        case JsonValue::Kind::Bool: return *a.as_bool() == *b.as_bool();
        case JsonValue::Kind::U64: return *a.as_u64() == *b.as_u64();
        case JsonValue::Kind::I64: return *a.as_i64() == *b.as_i64();
        // Plain double comparison: NaN never equals itself, and 0.0 equals -0.0.
        case JsonValue::Kind::F64: return *a.as_f64() == *b.as_f64();
        case JsonValue::Kind::String: return *a.as_string() == *b.as_string();
        case JsonValue::Kind::Array: {
            const JsonArray& x = *a.as_array();
            const JsonArray& y = *b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!(x[i] == y[i])) return false;
            return true;
        }
        // Members are compared by position, so two objects with the same members in a different
        // order are unequal.
        case JsonValue::Kind::Object: {
            const JsonObject& x = *a.as_object();
            const JsonObject& y = *b.as_object();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (x[i].key != y[i].key || !(x[i].value == y[i].value)) return false;
            return true;
        }
    }
    return false;
}

void sort_members(JsonObject& members) {
    // The key extractor returns a reference, so keys are compared where they are stored rather
    // than copied.
    sort_keep_last(members, [](const JsonMember& m) -> const String& { return m.key; });
}

// The text is valid when the scan reaches the end. An empty string is valid.
bool valid_utf8(std::string_view s) { return utf8::first_invalid(s) == s.size(); }

}  // namespace vorlan::json
