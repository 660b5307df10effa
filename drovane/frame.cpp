/*
 * Encodes and decodes frames laid out as a big-endian 32-bit header length, a compact JSON header,
 * a 32-bit payload length, then the payload. encode_frame_into checks the codec and kind, packs a
 * MessagePack payload up front so its size is known, and writes the header. It then takes every
 * byte from the caller's Output in one call and fills them; encode_frame is the same with a Buffer
 * as the Output. decode_frame walks the same layout, reads the header in object or array form, and
 * returns a JSON object of kind, model_type, payload and rev. Both run their bodies inside
 * in_arena.
 */
#include "drovane/frame.hpp"

#include <cstring>
#include <optional>

#include "operations.hpp"
#include "json/record.hpp"
#include "wire.hpp"

namespace vorlan::drovane {
namespace {

// Indexed by FrameKind's value, so its order must match the enum: Snapshot, then Patch.
constexpr std::string_view kKindNames[] = {"Snapshot", "Patch"};
// The field order here is the order write_header emits and the order the array form of a header
// must follow. slot(name) gives a field's index in this list.
constexpr auto kHeader = json::record("struct Header", {{"codec"}, {"model_type"}, {"target"}, {"rev"}, {"kind"}});

}  // namespace

std::string_view frame_kind_name(FrameKind kind) { return kKindNames[static_cast<int>(kind)]; }

// Any kind other than Snapshot is named "patch".
std::string_view frame_kind_surface_name(FrameKind kind) {
    return kind == FrameKind::Snapshot ? "snapshot" : "patch";
}

void write_header(json::Writer& w, std::string_view codec, std::string_view model_type, std::uint64_t target,
                  std::uint64_t rev, FrameKind kind) {
    w.raw('{');
    json::write_members(
        w, kHeader, false, [](int) { return false; },
        [&](int i) {
            switch (i) {
                case kHeader.slot("codec"): return w.string(codec);
                case kHeader.slot("model_type"): return w.string(model_type);
                case kHeader.slot("target"): return w.u64(target);
                case kHeader.slot("rev"): return w.u64(rev);
                case kHeader.slot("kind"): return w.string(frame_kind_name(kind));
            }
        });
    w.raw('}');
}

// out is assigned only when the name reads; on failure it is left unchanged.
bool read_frame_kind(json::Reader& r, FrameKind& out) {
    int index = 0;
    if (!json::read_unit_variant(r, kKindNames, index, json::NameRule::Identifier)) return false;
    out = static_cast<FrameKind>(index);
    return true;
}

namespace {

// Field i of a header in declaration order, as both the object and the array form hold it.
bool read_header_field(json::Reader& r, int i, Header& out) {
    switch (i) {
        case kHeader.slot("codec"): return r.read_string(out.codec);
        case kHeader.slot("model_type"): return r.read_string(out.model_type);
        case kHeader.slot("target"): return r.read_u64(out.target, "u64");
        case kHeader.slot("rev"): return r.read_u64(out.rev, "u64");
        case kHeader.slot("kind"): return read_frame_kind(r, out.kind);
    }
    return false;  // not reached: every field of kHeader has its case
}

}  // namespace

bool read_header(json::Reader& r, Header& out) {
    // read_record calls the callback with each field's slot, whichever form the header takes.
    return json::read_record(r, kHeader, [&](int i) { return read_header_field(r, i, out); });
}

}  // namespace vorlan::drovane

namespace vorlan::patch {

Result<std::monostate> encode_frame_into(Output out, std::string_view payload, std::string_view model_type,
                                         std::string_view kind, std::uint64_t rev, std::string_view codec) {
    return in_arena([&]() -> Result<std::monostate> {
        using drovane::kLengthLimit;
        std::optional<wire::Packing> packing;
        // A MessagePack payload is read into a packing before anything is written, so a bad
        // payload fails with out untouched. A JSON payload is copied as it is and not checked
        // here.
        if (codec == drovane::kMsgpackCodec) {
            Result<wire::Packing> read = wire::read_packing(payload);
            if (!read.ok()) return read.failure();
            packing.emplace(std::move(read.value()));
        } else if (codec != drovane::kJsonCodec) {
            return fail("unknown codec: " + Message(codec));
        }

        drovane::FrameKind frame_kind;
        if (kind == "snapshot") frame_kind = drovane::FrameKind::Snapshot;
        else if (kind == "patch") frame_kind = drovane::FrameKind::Patch;
        else return fail("unknown frame kind: " + Message(kind));

        constexpr const char* kHeaderTooLarge = "frame header too large: its length must stay below 2^32 bytes";
        // Checked before the header is built, so a huge model type fails without writing it. The
        // header can only be longer, so the check on the written header still applies.
        if (model_type.size() >= kLengthLimit) return fail(kHeaderTooLarge);
        json::Writer header;
        // target is always written as 0.
        drovane::write_header(header, codec, model_type, 0, rev, frame_kind);
        if (header.out.size() >= kLengthLimit) return fail(kHeaderTooLarge);

        std::uint64_t payload_size = packing ? packing->size : payload.size();
        if (payload_size >= kLengthLimit) return fail("frame payload too large: its length must stay below 2^32 bytes");

        // The 8 covers the two length fields. For example, a 60-byte header and a 100-byte payload
        // take 168 bytes: header length at 0–3, header at 4–63, payload length at 64–67, payload
        // at 68–167. A null return is reported as running out of memory.
        char* at = out.take(out.context, 8 + header.out.size() + payload_size);
        if (!at) return Failure{"out of memory", true};
        drovane::put_u32(at, static_cast<std::uint32_t>(header.out.size()));
        std::memcpy(at + 4, header.out.data(), header.out.size());
        at += 4 + header.out.size();
        drovane::put_u32(at, static_cast<std::uint32_t>(payload_size));
        at += 4;
        if (packing) {
            packing->write(at);
        } else if (!payload.empty()) {
            std::memcpy(at, payload.data(), payload.size());
        }
        return std::monostate{};
    });
}

Result<Buffer> encode_frame(std::string_view payload, std::string_view model_type, std::string_view kind,
                            std::uint64_t rev, std::string_view codec) {
    Buffer frame;
    // take forwards to frame.extend; on failure the partly built buffer is dropped.
    const Output out{&frame, [](void* context, std::size_t size) { return static_cast<Buffer*>(context)->extend(size); }};
    Result<std::monostate> written = encode_frame_into(out, payload, model_type, kind, rev, codec);
    if (!written.ok()) return written.failure();
    return frame;
}

}  // namespace vorlan::patch

namespace vorlan::wire {

Result<Buffer> decode_frame(std::string_view frame) {
    return in_arena([&]() -> Result<Buffer> {
        const std::uint64_t size = frame.size();
        // The sizes are 64-bit and each length is below 2^32, so sums such as 4 + header_size
        // cannot overflow. Every length is checked against the frame before it is used.
        if (size < 4) return fail("truncated frame");
        const std::uint64_t header_size = drovane::get_u32(frame.data());
        if (size < 4 + header_size) return fail("truncated frame");

        drovane::Header header;
        {
            json::Reader r(frame.substr(4, header_size), true);
            // end_of_text makes the header fill exactly header_size bytes; trailing bytes inside
            // it fail.
            if (!drovane::read_header(r, header) || !r.end_of_text())
                return fail("bad frame header: " + r.error().text());
        }

        // Ensures the 4-byte payload length field lies inside the frame.
        if (size < header_size + 8) return fail("truncated frame");
        const std::uint64_t payload_size = drovane::get_u32(frame.data() + 4 + header_size);
        if (size < header_size + 8 + payload_size) return fail("truncated frame");
        const std::string_view payload = frame.substr(8 + header_size, payload_size);

        // A capacity hint: the payload, the model type and 64 bytes for the keys, kind and rev.
        json::Writer w(payload.size() + header.model_type.size() + 64);
        w.raw("{\"kind\":");
        w.string(drovane::frame_kind_surface_name(header.kind));
        w.raw(",\"model_type\":");
        w.string(header.model_type);
        w.raw(",\"payload\":");
        if (header.codec == drovane::kMsgpackCodec) {
            // Converts the MessagePack payload to JSON, appending to w.out, which is moved in and
            // taken back.
            Result<Buffer> text = append_json(payload, std::move(w.out));
            if (!text.ok()) return text.failure();
            w.out = std::move(text.value());
        } else if (header.codec == drovane::kJsonCodec) {
            // A JSON payload must be valid UTF-8 before it is rewritten in canonical form.
            Result<std::string_view> valid = check_utf8(payload);
            if (!valid.ok()) return valid.failure();
            Result<Buffer> text = append_canonical_json(payload, std::move(w.out));
            if (!text.ok()) return text.failure();
            w.out = std::move(text.value());
        } else {
            // An unknown codec is caught only after the header reads; target is never part of the
            // result.
            return fail("unknown codec: " + Message(header.codec));
        }
        w.raw(",\"rev\":");
        w.u64(header.rev);
        w.raw('}');
        return std::move(w.out);
    });
}

}  // namespace vorlan::wire
