#pragma once
// The eleven operations the Python functions call. Each takes UTF-8 texts
// (bytes for decode_frame) and returns its result text or one error message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "memory/buffer.hpp"
#include "memory/result.hpp"

namespace vorlan {

Result<Buffer> diff_json(std::string_view old_tree, std::string_view new_tree);
Result<Buffer> apply_json(std::string_view root, std::string_view patch);

namespace cem {
Result<Buffer> parse_cem_json(std::string_view manifest);
}

namespace action {
Result<Buffer> normalize_action_json(std::string_view value);
Result<Buffer> normalize_expr_json(std::string_view value);
Result<Buffer> action_schema_json();
Result<Buffer> expr_schema_json();
}  // namespace action

namespace node {
Result<Buffer> normalize_binding_json(std::string_view value);
Result<Buffer> binding_schema_json();
}  // namespace node

// Where an operation that knows its result's length before writing any of it puts the
// result: take(context, size) gives size bytes to fill, or nullptr when there is no
// memory for them. The binding hands out the bytes object's own storage, so the
// result is written once and no copy of it is made.
struct Output {
    void* context;
    char* (*take)(void* context, std::size_t size);
};

namespace patch {
// The frame bytes, written to out once they are sized.
Result<std::monostate> encode_frame_into(Output out, std::string_view payload, std::string_view model_type,
                                         std::string_view kind, std::uint64_t rev, std::string_view codec);
// The same, in a Buffer.
Result<Buffer> encode_frame(std::string_view payload, std::string_view model_type, std::string_view kind,
                            std::uint64_t rev, std::string_view codec);
}

namespace wire {
Result<Buffer> decode_frame(std::string_view frame);
}

}  // namespace vorlan
