/*
 * Parses JSON text held as a pointer and length, moving pos_ forward; each method returns false on
 * failure after storing the first error in error_ and setting failed_, and the line and column are
 * worked out from the byte offset only when an error is positioned. Here are the byte-level
 * scanners for strings, escapes, numbers and identifiers, and the slow halves of whitespace,
 * punctuation and container-end checks. Whole values go through walk() with a visitor: Describe
 * fails at the first event with a type message, Discard reads and keeps nothing, and Build fills a
 * JsonValue in place. noncanonical_ counts input the writer would not produce, such as whitespace
 * and escapes.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include <fast_float/fast_float.h>

#include "json/json.hpp"
#include "json/scan.hpp"
#include "json/walk.hpp"
#include "json/unicode.hpp"

namespace vorlan::json {

namespace {

// Shared texts, so an end of input reads the same whichever path finds it.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofString = "EOF while parsing a string";

// Only JSON's four whitespace bytes count; a form feed or vertical tab is a trailing or unexpected
// character instead.
bool is_ws(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Gives -1 for a non-hex byte, so decode_hex can still step over all four digits before it fails;
// for example 'b' gives 11 and 'g' gives -1.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Only the view's pointer and size are kept, so the text must outlive the Reader.
Reader::Reader(std::string_view text, bool validate_utf8)
    : data_(text.data()), size_(text.size()), validate_utf8_(validate_utf8) {}

// Each skipped byte counts as noncanonical; the first other byte is returned as 0..255 without
// being consumed, or -1 at the end. For "  x" the count grows by 2 and 'x' comes back.
int Reader::peek_ws_slow() {
    while (pos_ < size_) {
        unsigned char c = static_cast<unsigned char>(data_[pos_]);
        if (!is_ws(c)) return c;
        ++noncanonical_;
        ++pos_;
    }
    return -1;
}

// ---- errors ---------------------------------------------------------------

bool Reader::position_of(std::size_t index, Error& e) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (data_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    e.positioned = true;
    e.line = line;
    e.column = index - line_start;
    // Always false, so each fail function can end with `return position_of(...)`.
    return false;
}

// Positions the error at pos_, which is just past the bad byte wherever the caller consumed it
// first.
bool Reader::fail(Message message) {
    failed_ = true;
    error_ = Error{std::move(message)};
    return position_of(pos_, error_);
}

// Positions the error as if the peeked byte had been consumed, clamped to the end of the text.
bool Reader::fail_peek(Message message) {
    failed_ = true;
    error_ = Error{std::move(message)};
    return position_of(std::min(size_, pos_ + 1), error_);
}

// For failures with no single byte to point at; fix_position can add a position later.
bool Reader::fail_unpositioned(Message message) {
    failed_ = true;
    error_ = Error{std::move(message)};
    return false;
}

// An error that already has a position keeps it; an unpositioned one gets the current pos_.
bool Reader::fix_position() {
    if (failed_ && !error_.positioned) position_of(pos_, error_);
    return false;
}

// Clears failed_ before moving the error out, so error_ is left moved-from.
Error Reader::take_error() {
    failed_ = false;
    return std::move(error_);
}

namespace {

// Fails on the first event: the value that starts where the reader stands, read far
// enough to say what it is.
struct Describe {
    static constexpr WalkRules rules = kRead;
    Reader& r;
    std::string_view expected;

    // Every event that starts a value fails here, so the walk stops after reading only as much as
    // the message needs.
    bool found(std::string_view what) { return r.fail(invalid_type(what, expected)); }
    bool null() { return found("null"); }
    bool boolean(bool b) { return found(b ? "boolean `true`" : "boolean `false`"); }
    bool number(const Number& n) { return found(n.describe()); }
    bool string(std::string_view s) { return found(describe_string(s)); }
    bool begin_array() { return found("sequence"); }
    bool begin_object() { return found("map"); }
    void element() {}
    // The key and closing events never fail; they only make up the full set of visitor events.
    bool key(std::string_view) { return true; }
    void end_array() {}
    void end_object() {}
};

}  // namespace

bool Reader::fail_invalid_type_here(std::string_view expected) {
    // At the end of input there is no value to describe, so the end-of-input message is used
    // instead.
    if (peek() < 0) return fail_peek("expected value");
    Describe describe{*this, expected};
    return walk(describe);
}

// ---- nesting --------------------------------------------------------------

bool Reader::too_deep() {
    ++remaining_depth_;
    return fail_peek("recursion limit exceeded");
}

// ---- scalars --------------------------------------------------------------

bool Reader::parse_ident_slow(const char* rest) {
    // The first letter was already consumed; each remaining byte must match. "tru" at the end of
    // the text fails with kEofValue, and "trux" fails with "expected ident".
    for (const char* p = rest; *p; ++p) {
        if (pos_ >= size_) return fail(kEofValue);
        char c = data_[pos_++];
        if (c != *p) return fail("expected ident");
    }
    return true;
}

// What the inline part leaves: escapes, UTF-8 to check, or an error.
bool Reader::parse_string_slow(std::size_t start, std::string_view& out) {
    // scan_to_stop leaves pos_ on a quote, a backslash, a control byte or the end. In the common
    // case with no escapes, out views the input itself and nothing is copied.
    pos_ = detail::scan_to_stop(data_, pos_, size_);
    if (pos_ < size_ && data_[pos_] == '"') {
        out = std::string_view(data_ + start, pos_ - start);
        ++pos_;
        if (validate_utf8_ && !valid_utf8(out)) return fail("invalid unicode code point");
        return true;
    }
    // Escapes need a decoded copy. out then views scratch_, which the next string read may
    // overwrite.
    scratch_.clear();
    for (;;) {
        pos_ = detail::scan_to_stop(data_, pos_, size_);
        if (pos_ == size_) return fail(kEofString);
        char c = data_[pos_];
        if (c == '"') {
            // Appends the raw run since start, or since the last escape, before the closing quote.
            scratch_.append(data_ + start, pos_ - start);
            ++pos_;
            out = scratch_;
            if (validate_utf8_ && !valid_utf8(out)) return fail("invalid unicode code point");
            return true;
        }
        if (c == '\\') {
            // Some escapes are what the writer writes; telling which is not worth it.
            ++noncanonical_;
            scratch_.append(data_ + start, pos_ - start);
            ++pos_;
            if (!parse_escape()) return false;
            // The next raw run starts after the escape just decoded.
            start = pos_;
            continue;
        }
        ++pos_;
        // pos_ is moved past the control byte so the error points after it.
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

bool Reader::parse_escape() {
    if (pos_ >= size_) return fail(kEofString);
    char c = data_[pos_++];
    switch (c) {
        case '"': scratch_.push_back('"'); return true;
        case '\\': scratch_.push_back('\\'); return true;
        case '/': scratch_.push_back('/'); return true;
        case 'b': scratch_.push_back('\b'); return true;
        case 'f': scratch_.push_back('\f'); return true;
        case 'n': scratch_.push_back('\n'); return true;
        case 'r': scratch_.push_back('\r'); return true;
        case 't': scratch_.push_back('\t'); return true;
        case 'u': return parse_unicode_escape();
        default: return fail("invalid escape");
    }
}

bool Reader::decode_hex(std::uint16_t& out) {
    // With fewer than four bytes left, pos_ jumps to the end so the error is positioned there.
    if (size_ - pos_ < 4) {
        pos_ = size_;
        return fail(kEofString);
    }
    int value = 0;
    bool ok = true;
    // All four digits are stepped over even after a bad one. "00g1" fails only once pos_ is past
    // the whole group.
    for (int i = 0; i < 4; ++i) {
        int h = hex_value(static_cast<unsigned char>(data_[pos_ + i]));
        if (h < 0) ok = false;
        value = value * 16 + (h < 0 ? 0 : h);
    }
    pos_ += 4;
    if (!ok) return fail("invalid escape");
    out = static_cast<std::uint16_t>(value);
    return true;
}

bool Reader::parse_unicode_escape() {
    std::uint16_t n;
    if (!decode_hex(n)) return false;
    // A trailing surrogate, 0xDC00..0xDFFF, cannot stand first.
    if (n >= 0xdc00 && n <= 0xdfff) return fail("lone leading surrogate in hex escape");
    // Anything outside the leading range 0xD800..0xDBFF is a code point of its own.
    if (n < 0xd800 || n > 0xdbff) {
        unicode::append_utf8(n, scratch_);
        return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (pos_ >= size_) return fail(kEofString);
    // pos_ is moved past the byte that is not a backslash, so the error points after it.
    if (data_[pos_] != '\\') {
        ++pos_;
        return fail("unexpected end of hex escape");
    }
    ++pos_;
    if (pos_ >= size_) return fail(kEofString);
    if (data_[pos_] != 'u') {
        ++pos_;
        return fail("unexpected end of hex escape");
    }
    ++pos_;
    std::uint16_t n2;
    if (!decode_hex(n2)) return false;
    if (n2 < 0xdc00 || n2 > 0xdfff) return fail("lone leading surrogate in hex escape");
    std::uint32_t c = ((static_cast<std::uint32_t>(n - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000;
    unicode::append_utf8(c, scratch_);
    return true;
}

// Expects a byte at pos_ that the caller peeked as '-' or a digit. The integer part builds up in
// significand, and the whole text still goes to fast_float when the result is a float.
bool Reader::parse_number(Number& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (data_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ >= size_) return fail(kEofValue);
    char first = data_[pos_++];
    std::uint64_t significand = 0;
    bool overflowed = false;
    // A leading zero may not be followed by a digit: "01" fails, while "0", "0.5" and "0e1" pass.
    if (first == '0') {
        if (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') return fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') {
            std::uint64_t digit = static_cast<std::uint64_t>(data_[pos_] - '0');
            // significand*10 + digit > UINT64_MAX exactly when significand > (UINT64_MAX -
            // digit)/10; 18446744073709551615 fits, and one more overflows.
            if (!overflowed && significand > (UINT64_MAX - digit) / 10) overflowed = true;
            if (!overflowed) significand = significand * 10 + digit;
            ++pos_;
        }
    } else {
        return fail("invalid number");
    }
    // An overflowed integer is read as a float: 18446744073709551616 becomes about
    // 1.8446744073709552e19.
    bool is_float = overflowed;
    if (pos_ < size_ && data_[pos_] == '.') {
        is_float = true;
        ++pos_;
        std::size_t digits = pos_;
        while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') ++pos_;
        // "1." with nothing after the dot fails at the next byte, or as end of input if the text
        // ends there.
        if (pos_ == digits) return pos_ < size_ ? fail_peek("invalid number") : fail_peek(kEofValue);
    }
    if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        bool positive_exp = true;
        if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) positive_exp = data_[pos_++] == '+';
        if (pos_ >= size_) return fail(kEofValue);
        // pos_ is moved past the bad byte, so "1e+x" is positioned after the x.
        if (data_[pos_] < '0' || data_[pos_] > '9') {
            ++pos_;
            return fail("invalid number");
        }
        std::int64_t exp = 0;
        while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') {
            int digit = data_[pos_] - '0';
            // Stops before exp would pass INT32_MAX, since a larger exponent can only give
            // infinity or zero.
            if (exp > INT32_MAX / 10 || (exp == INT32_MAX / 10 && digit > INT32_MAX % 10)) {
                // An exponent beyond 32 bits: infinity is refused right here, anything else is zero.
                bool nonzero = false;
                // Looks for any nonzero digit before the exponent marker: "0.000e99999999999" is
                // zero, and "1e99999999999" is out of range; "1e-99999999999" becomes a signed
                // zero.
                for (std::size_t i = start; i < pos_ && data_[i] != 'e' && data_[i] != 'E'; ++i)
                    if (data_[i] >= '1' && data_[i] <= '9') nonzero = true;
                if (nonzero && positive_exp) return fail("number out of range");
                while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9') ++pos_;
                out.kind = Number::Kind::F64;
                out.f = negative ? -0.0 : 0.0;
                return true;
            }
            exp = exp * 10 + digit;
            ++pos_;
        }
    }
    // Integers become U64 when not negative, and I64 when negative down to -2^63.
    if (!is_float) {
        if (!negative) {
            out.kind = Number::Kind::U64;
            out.u = significand;
            return true;
        }
        // Accepts magnitudes up to 2^63; 0 - 2^63 wraps in unsigned arithmetic and converts to
        // INT64_MIN.
        if (significand != 0 && significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            out.kind = Number::Kind::I64;
            out.i = static_cast<std::int64_t>(0 - significand);
            return true;
        }
        // -0 and integers below the signed range read as floats.
    }
    double value = 0;
    // Correctly rounded, so bit for bit what any exact parser gives; a result beyond the
    // range comes back as infinity, which is refused, and one below it as a signed zero.
    fast_float::from_chars(data_ + start, data_ + pos_, value);
    if (std::isinf(value)) return fail("number out of range");
    out.kind = Number::Kind::F64;
    out.f = value;
    return true;
}

// ---- typed reads ----------------------------------------------------------

bool Reader::read_string_view(std::string_view& out, std::string_view expected) {
    int c = peek_ws();
    if (c == '"') {
        bump();
        return parse_string(out);
    }
    if (c < 0) return fail_peek(kEofValue);
    return fail_invalid_type_here(expected);
}

bool Reader::read_bool(bool& out, std::string_view expected) {
    int c = peek_ws();
    if (c == 't') {
        bump();
        if (!parse_ident("rue")) return false;
        out = true;
        return true;
    }
    if (c == 'f') {
        bump();
        if (!parse_ident("alse")) return false;
        out = false;
        return true;
    }
    if (c < 0) return fail_peek(kEofValue);
    return fail_invalid_type_here(expected);
}

// A negative integer is the right type but the wrong value; a float is the wrong type, so "-1" and
// "1.5" give different messages.
bool Reader::read_u64(std::uint64_t& out, std::string_view expected) {
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c != '-' && (c < '0' || c > '9')) return fail_invalid_type_here(expected);
    Number n;
    if (!parse_number(n)) return false;
    switch (n.kind) {
        case Number::Kind::U64: out = n.u; return true;
        case Number::Kind::I64: return fail(invalid_value(n.describe(), expected));
        case Number::Kind::F64: return fail(invalid_type(n.describe(), expected));
    }
    return false;
}

bool Reader::read_i64(std::int64_t& out, std::string_view expected) {
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c != '-' && (c < '0' || c > '9')) return fail_invalid_type_here(expected);
    Number n;
    if (!parse_number(n)) return false;
    switch (n.kind) {
        case Number::Kind::U64:
            // 9223372036854775808 parses as U64 but does not fit, so it is refused as a value.
            if (n.u > static_cast<std::uint64_t>(INT64_MAX)) return fail(invalid_value(n.describe(), expected));
            out = static_cast<std::int64_t>(n.u);
            return true;
        case Number::Kind::I64: out = n.i; return true;
        case Number::Kind::F64: return fail(invalid_type(n.describe(), expected));
    }
    return false;
}

bool Reader::read_f64(double& out, std::string_view expected) {
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c != '-' && (c < '0' || c > '9')) return fail_invalid_type_here(expected);
    Number n;
    if (!parse_number(n)) return false;
    switch (n.kind) {
        // Large integers round: 2^53 + 1 reads as 2^53.
        case Number::Kind::U64: out = static_cast<double>(n.u); return true;
        case Number::Kind::I64: out = static_cast<double>(n.i); return true;
        case Number::Kind::F64: out = n.f; return true;
    }
    return false;
}

bool Reader::read_null(bool& is_null) {
    is_null = false;
    // Anything but 'n' is left unread, with success and is_null false, for the caller to read as a
    // value.
    if (peek_ws() != 'n') return true;
    bump();
    if (!parse_ident("ull")) return false;
    is_null = true;
    return true;
}

// ---- objects and arrays ---------------------------------------------------

template <WalkRules R>
int Reader::next_key_slow(bool& first, std::string_view& key) {
    // Gives 1 with key read, 0 at a '}' left unconsumed, or -1 after failing; first is cleared
    // once the first member has been handled.
    int c = peek_ws();
    // The comma operator records the error and then yields -1.
    if (c < 0) return fail_peek(kEofObject), -1;
    if (c == '}') return 0;
    if (first) {
        first = false;
        if (c != '"') return fail_peek("key must be a string"), -1;
    } else if (c == ',') {
        bump();
        c = peek_ws();
        // Under these rules, `{"a":1,}` is named a trailing comma; otherwise it is reported as a
        // key that is not a string.
        if constexpr (R.name_trailing_comma) {
            if (c == '}') return fail_peek("trailing comma"), -1;
            if (c < 0) return fail_peek(kEofValue), -1;
        } else if (c < 0) {
            return fail_peek(kEofObject), -1;
        }
        if (c != '"') return fail_peek("key must be a string"), -1;
    } else {
        return fail_peek("expected `,` or `}`"), -1;
    }
    bump();
    return read_key<R>(key) ? 1 : -1;
}

// Instantiated for the two rule sets the walks use.
template int Reader::next_key_slow<kRead>(bool&, std::string_view&);
template int Reader::next_key_slow<kSkip>(bool&, std::string_view&);

bool Reader::colon_slow() {
    int c = peek_ws();
    if (c == ':') {
        bump();
        return true;
    }
    if (c < 0) return fail_peek(kEofObject);
    return fail_peek("expected `:`");
}

template <WalkRules R>
int Reader::next_element_slow(bool& first) {
    // 1 means a value follows, with any separating comma already consumed; 0 means ']' is next and
    // left unread.
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofList), -1;
    if (c == ']') return 0;
    if (first) {
        first = false;
        return 1;
    }
    if (c == ',') {
        bump();
        // Without this rule, "[1,]" passes here, and reading the value at ']' then fails.
        if constexpr (R.name_trailing_comma) {
            c = peek_ws();
            if (c == ']') return fail_peek("trailing comma"), -1;
            if (c < 0) return fail_peek(kEofValue), -1;
        }
        return 1;
    }
    return fail_peek("expected `,` or `]`"), -1;
}

template int Reader::next_element_slow<kRead>(bool&);
template int Reader::next_element_slow<kSkip>(bool&);

bool Reader::end_object_slow() {
    int c = peek_ws();
    if (c == '}') {
        bump();
        return true;
    }
    // A comma where the object must end is reported as a trailing comma rather than a new member.
    if (c == ',') return fail_peek("trailing comma");
    if (c < 0) return fail_peek(kEofObject);
    return fail_peek("trailing characters");
}

bool Reader::end_array_slow() {
    int c = peek_ws();
    if (c == ']') {
        bump();
        return true;
    }
    // Consumes the comma and peeks again to choose the message: "[1,]" is a trailing comma, and
    // "[1,2]" has trailing characters.
    if (c == ',') {
        bump();
        c = peek_ws();
        return fail_peek(c == ']' ? "trailing comma" : "trailing characters");
    }
    if (c < 0) return fail_peek(kEofList);
    return fail_peek("trailing characters");
}

void Reader::close_object_after_error() {
    if (peek_ws() == '}') bump();
}

void Reader::close_array_after_error() {
    int c = peek_ws();
    // Steps over a closing bracket, or over a comma and the whitespace after it; anything else
    // stays unread.
    if (c == ']') {
        bump();
    } else if (c == ',') {
        bump();
        peek_ws();
    }
}

bool Reader::read_unit_payload() {
    bool is_null = false;
    if (!read_null(is_null)) return false;
    if (is_null) return true;
    // A unit payload must be null; end of input and other values get their own messages.
    return peek() < 0 ? fail_peek(kEofValue) : fail_invalid_type_here("unit");
}

bool Reader::end_variant_slow() {
    int c = peek_ws();
    if (c == '}') {
        bump();
        return true;
    }
    if (c < 0) return fail_peek(kEofObject);
    // After a variant's payload only '}' may follow; a second member fails here at pos_.
    return fail("expected value");
}

bool Reader::end_of_text() {
    // Only whitespace may follow the top-level value.
    if (peek_ws() >= 0) return fail_peek("trailing characters");
    return true;
}

// ---- skipping -------------------------------------------------------------

bool Reader::skip_string() {
    for (;;) {
        pos_ = detail::scan_to_stop(data_, pos_, size_);
        if (pos_ == size_) return fail(kEofString);
        char c = data_[pos_];
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
        ++pos_;
        if (pos_ >= size_) return fail(kEofString);
        char e = data_[pos_++];
        switch (e) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u': {
                std::uint16_t ignored;
                if (!decode_hex(ignored)) return false;
                break;
            }
            default: return fail("invalid escape");
        }
    }
}

bool Reader::skip_number() {
    // At the end c is 0, nothing is consumed, and the else branch fails.
    int c = pos_ < size_ ? static_cast<unsigned char>(data_[pos_]) : 0;
    if (c != 0) ++pos_;
    auto digit_next = [&] { return pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9'; };
    if (c == '0') {
        if (digit_next()) return fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
        while (digit_next()) ++pos_;
    } else {
        return fail("invalid number");
    }
    if (pos_ < size_ && data_[pos_] == '.') {
        ++pos_;
        if (!digit_next()) return fail_peek("invalid number");
        while (digit_next()) ++pos_;
    }
    if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
        bool digit = digit_next();
        // The byte after the exponent marker is consumed even when it is not a digit, so the error
        // points past it.
        if (pos_ < size_) ++pos_;
        if (!digit) return fail("invalid number");
        while (digit_next()) ++pos_;
    }
    return true;
}

namespace {

// Reads a value by rules R and keeps nothing: skipping, or checking a value whose
// shape does not matter as a generic value is read.
template <WalkRules R>
struct Discard {
    // R decides the strictness: kSkip for skip_value and kRead for check_value.
    static constexpr WalkRules rules = R;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number(const Number&) { return true; }
    bool string(std::string_view) { return true; }
    void element() {}
    bool key(std::string_view) { return true; }
    bool begin_array() { return true; }
    bool begin_object() { return true; }
    void end_array() {}
    void end_object() {}
};

// Builds the value in place: `next` is where the next value goes, `open` the
// containers being filled. A container only grows once its open child is closed,
// so the pointers to open levels stay valid.
template <bool Sorted>
struct Build {
    // Under kRead, walk does not open more than kDepthLimit levels, which bounds open.
    static constexpr WalkRules rules = kRead;
    // The walk opens at most kDepthLimit levels under kRead rules; left uninitialised, as most values hold none.
    explicit Build(JsonValue& out) : next(&out) {}
    JsonValue* next;
    JsonValue* open[kDepthLimit];
    int depth = 0;

    bool null() {
        next->v = std::monostate{};
        return true;
    }
    bool boolean(bool b) {
        next->v = b;
        return true;
    }
    bool number(const Number& n) {
        switch (n.kind) {
            case Number::Kind::U64: next->v = n.u; break;
            case Number::Kind::I64: next->v = n.i; break;
            case Number::Kind::F64: next->v = n.f; break;
        }
        return true;
    }
    bool string(std::string_view s) {
        next->v = String(s);
        return true;
    }
    bool begin_array() {
        next->v = JsonArray();
        // The new container becomes the innermost open level; the next element or key lands in it.
        open[depth++] = next;
        return true;
    }
    bool begin_object() {
        next->v = JsonObject();
        open[depth++] = next;
        return true;
    }
    // The previous element is already complete when the next begins, so growing the array moves no
    // open level.
    void element() { next = &std::get_if<JsonArray>(&open[depth - 1]->v)->emplace_back(); }
    bool key(std::string_view k) {
        JsonObject& members = *std::get_if<JsonObject>(&open[depth - 1]->v);
        // Members are appended in read order; repeated keys are kept as they come.
        members.push_back(JsonMember{String(k), JsonValue()});
        next = &members.back().value;
        return true;
    }
    void end_array() { --depth; }
    void end_object() {
        --depth;
        // Sorted sorts only once all members are in; parse_buffered's Build<false> keeps read
        // order.
        if constexpr (Sorted) sort_members(*std::get_if<JsonObject>(&open[depth]->v));
    }
};

}  // namespace

bool Reader::skip_value() {
    // Checks syntax by kSkip rules and builds nothing.
    Discard<kSkip> skip;
    return walk(skip);
}

bool Reader::check_value() {
    // Reads by kRead rules, including the depth limit, but keeps nothing.
    Discard<kRead> check;
    return walk(check);
}

bool Reader::parse_value(JsonValue& out) {
    // Objects come out with sorted members.
    Build<true> build(out);
    return walk(build);
}

bool Reader::parse_buffered(JsonValue& out) {
    // Objects keep their members in read order.
    Build<false> build(out);
    return walk(build);
}

}  // namespace vorlan::json
