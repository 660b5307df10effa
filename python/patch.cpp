/*
 * Exposes the library's JSON operations to Python as a table of static methods. Each wrapper is
 * instantiated from a signature, a core function, a result converter and one argument converter
 * per parameter; encode_frame takes no result converter, and the three schema functions take no
 * arguments and pass their text through str_result. function_definitions hands the finished table
 * to the code that installs it.
 */
#include "patch.hpp"

#include "convention.hpp"
#include "operations.hpp"

namespace vorlan::py {
namespace {

// Each name list gives the parameters in positional order, and func_name becomes the
// Python-visible name in the table below.
constexpr Signature diff_sig{"diff", nullptr, {"old", "new"}};
constexpr Signature apply_sig{"apply", nullptr, {"root", "patch"}};
constexpr Signature parse_cem_sig{"parse_cem", nullptr, {"manifest"}};
constexpr Signature normalize_action_sig{"normalize_action", nullptr, {"value"}};
constexpr Signature normalize_expr_sig{"normalize_expr", nullptr, {"value"}};
constexpr Signature normalize_binding_sig{"normalize_binding", nullptr, {"value"}};
// Five names, matching the five argument converters of encode_frame below: rev is the one read
// through u64_arg, the rest as text.
constexpr Signature encode_frame_sig{"encode_frame", nullptr, {"payload", "model_type", "kind", "rev", "codec"}};
constexpr Signature decode_frame_sig{"decode_frame", nullptr, {"frame"}};

// The converters after new_str must match the signature's names in count and order: old, then new.
constexpr auto diff = fastcall<diff_sig, diff_json, new_str, text_arg, text_arg>;
constexpr auto apply = fastcall<apply_sig, apply_json, new_str, text_arg, text_arg>;
constexpr auto parse_cem = fastcall<parse_cem_sig, cem::parse_cem_json, new_str, text_arg>;
constexpr auto normalize_action = fastcall<normalize_action_sig, action::normalize_action_json, new_str, text_arg>;
constexpr auto normalize_expr = fastcall<normalize_expr_sig, action::normalize_expr_json, new_str, text_arg>;
constexpr auto normalize_binding = fastcall<normalize_binding_sig, node::normalize_binding_json, new_str, text_arg>;
// Unlike the other wrappers this one takes no result converter, so its result reaches Python as
// bytes rather than str.
constexpr auto encode_frame =
    fastcall_into_bytes<encode_frame_sig, patch::encode_frame_into, text_arg, text_arg, text_arg, u64_arg, text_arg>;
// The frame is read through bytes_arg, so decode_frame takes bytes, while every other function
// here takes text.
constexpr auto decode_frame = fastcall<decode_frame_sig, wire::decode_frame, new_str, bytes_arg>;

// With METH_NOARGS both parameters are unused; the lambda defers the call so that str_result makes
// the call and turns its result into the Python value.
PyObject* action_schema(PyObject*, PyObject*) {
    return str_result([] { return action::action_schema_json(); });
}

PyObject* expr_schema(PyObject*, PyObject*) {
    return str_result([] { return action::expr_schema_json(); });
}

PyObject* binding_schema(PyObject*, PyObject*) {
    return str_result([] { return node::binding_schema_json(); });
}

// METH_STATIC makes each entry a static method of the type the table is installed on; with
// METH_FASTCALL | METH_KEYWORDS the function receives a vector of positional arguments, its count
// and a tuple of keyword names. In each docstring, the part before "\n--\n\n" is the signature
// that CPython exposes as __text_signature__.
constexpr int with_params = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;
constexpr int no_params = METH_NOARGS | METH_STATIC;

// Spelled-out casts keep the table constant-initialised: nothing runs when the object loads.
PyMethodDef definitions[] = {
    {diff_sig.func_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(diff)), with_params,
     "diff(old, new)\n--\n\nDiff two JSON-encoded component trees, returning the JSON-encoded patch.\n\n"
     "Thin wrapper over the shared core (`vorlan::diff_json`); the same code runs in the wasm binding."},
    {apply_sig.func_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(apply)), with_params,
     "apply(root, patch)\n--\n\nApply a JSON-encoded patch to a JSON-encoded tree, returning the JSON-encoded result."},
    {parse_cem_sig.func_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_cem)), with_params,
     "parse_cem(manifest)\n--\n\nParse a `custom-elements.json` manifest into the JSON-encoded list of component "
     "schemas."},
    {normalize_action_sig.func_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(normalize_action)),
     with_params, "normalize_action(value)\n--\n\n"},
    {normalize_expr_sig.func_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(normalize_expr)),
     with_params, "normalize_expr(value)\n--\n\n"},
    {normalize_binding_sig.func_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(normalize_binding)),
     with_params, "normalize_binding(value)\n--\n\n"},
    {"action_schema", action_schema, no_params, "action_schema()\n--\n\n"},
    {"expr_schema", expr_schema, no_params, "expr_schema()\n--\n\n"},
    {"binding_schema", binding_schema, no_params, "binding_schema()\n--\n\n"},
    {encode_frame_sig.func_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encode_frame)),
     with_params,
     "encode_frame(payload, model_type, kind, rev, codec)\n--\n\nFrame a JSON-encoded tree/patch into drovane' "
     "length-prefixed envelope bytes.\n\n`kind` is `\"snapshot\"` or `\"patch\"`; `codec` is `\"application/json\"` "
     "or `\"application/msgpack\"`."},
    {decode_frame_sig.func_name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decode_frame)),
     with_params,
     "decode_frame(frame)\n--\n\nDecode one frame back to a `{\"model_type\",\"kind\",\"rev\",\"payload\"}` JSON "
     "string."},
};

}  // namespace

// The array ends with no null entry: its length travels in the span.
std::span<PyMethodDef> function_definitions() { return definitions; }

}  // namespace vorlan::py
