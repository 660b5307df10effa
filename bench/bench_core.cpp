// Core benchmarks: our reader against simdjson's DOM parse (the practical
// ceiling for reading JSON), the diff/apply road on the same tree pair, and the
// MessagePack frame roads on the old tree.
// Usage: bench_core <old.json> <new.json> [google-benchmark flags]
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "json/json.hpp"
#include "memory/arena.hpp"
#include "operations.hpp"

namespace {

// The two input texts. main reads them before any benchmark runs; the benchmarks only read them.
std::string g_old;
std::string g_new;

// Reads the whole file as raw bytes. A path that cannot be opened yields an empty text, not an
// error.
std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Times our reader building a whole JsonValue of the old text. The arena scope is opened inside
// the loop, so each iteration pays for its own arena.
void BM_JsonValue(benchmark::State& state) {
    for (auto _ : state) {
        const vorlan::ArenaScope arena;  // as an operation would read it
        vorlan::json::Reader r(g_old);
        vorlan::json::JsonValue v;
        if (!r.parse_value(v)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    // Bytes are the old text's size per iteration, so this figure compares directly with
    // BM_SimdjsonDom.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_old.size()));
}

void BM_SimdjsonDom(benchmark::State& state) {
    simdjson::dom::parser parser;
    // The padded copy is made once, outside the timed loop, so only the parse is measured here.
    simdjson::padded_string text(g_old);
    for (auto _ : state) {
        simdjson::dom::element doc;
        // get returns a nonzero error code on failure.
        if (parser.parse(text).get(doc)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_old.size()));
}

// Parses both texts each iteration, the amount of input BM_Diff reads, so the two compare
// directly.
void BM_SimdjsonDomBoth(benchmark::State& state) {
    simdjson::dom::parser parser;
    // Padding is part of simdjson's input contract, so copying counts against it.
    for (auto _ : state) {
        simdjson::padded_string a(g_old), b(g_new);
        simdjson::dom::element doc;
        if (parser.parse(a).get(doc)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
        // Parsing again with the same parser invalidates the first doc, so that doc is passed to
        // DoNotOptimize before this parse.
        if (parser.parse(b).get(doc)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (g_old.size() + g_new.size())));
}

// diff_json takes the raw texts, so its time includes reading both of them.
void BM_Diff(benchmark::State& state) {
    for (auto _ : state) {
        auto patch = vorlan::diff_json(g_old, g_new);
        if (!patch.ok()) state.SkipWithError(patch.error().c_str());
        benchmark::DoNotOptimize(patch);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (g_old.size() + g_new.size())));
}

void BM_Apply(benchmark::State& state) {
    // The patch is built once, untimed. On failure the benchmark stops before the loop, since
    // there is nothing to apply.
    auto patch = vorlan::diff_json(g_old, g_new);
    if (!patch.ok()) {
        state.SkipWithError(patch.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto tree = vorlan::apply_json(g_old, patch.value());
        if (!tree.ok()) state.SkipWithError(tree.error().c_str());
        benchmark::DoNotOptimize(tree);
    }
    // Counts the two inputs apply_json reads: the old text and the patch.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (g_old.size() + patch.value().size())));
}

void BM_EncodeFrameMsgpack(benchmark::State& state) {
    for (auto _ : state) {
        // Packs the old text as a MessagePack snapshot frame with rev 1.
        auto frame = vorlan::patch::encode_frame(g_old, "Model", "snapshot", 1, "application/msgpack");
        if (!frame.ok()) state.SkipWithError(frame.error().c_str());
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_old.size()));
}

void BM_DecodeFrameMsgpack(benchmark::State& state) {
    // The frame is encoded once, untimed, and only decoding back to JSON text is measured.
    auto frame = vorlan::patch::encode_frame(g_old, "Model", "snapshot", 1, "application/msgpack");
    if (!frame.ok()) {
        state.SkipWithError(frame.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto text = vorlan::wire::decode_frame(frame.value());
        if (!text.ok()) state.SkipWithError(text.error().c_str());
        benchmark::DoNotOptimize(text);
    }
    // Bytes are the frame's size, not the size of the JSON text it decodes to.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.value().size()));
}

BENCHMARK(BM_JsonValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDomBoth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Diff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFrameMsgpack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFrameMsgpack)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: bench_core <old.json> <new.json> [benchmark flags]\n";
        return 2;
    }
    g_old = slurp(argv[1]);
    g_new = slurp(argv[2]);
    // Rewrites argv so the program name comes right before the benchmark flags. For example,
    // "bench_core a.json b.json --benchmark_filter=Diff" has argc 4; after the shift argv is
    // {"bench_core", "--benchmark_filter=Diff"} and argc is 2.
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
