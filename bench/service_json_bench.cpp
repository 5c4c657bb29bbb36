// Parsing 16 MiB service answers into the SDK's ordered Json against nlohmann::json, whose objects
// are sorted maps (the peer: no order kept, keys found in logarithmic time). Two shapes: one object
// of about 1.4 million short keys (the worst case for a map that searches its keys in order) and
// an array of 17-key records (the usual listing). The last line gives each shape's ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/BestTimesReporter.h"
#include "pelmar/platform/foundation/Json.h"

namespace {

constexpr size_t kAnswerBytes = size_t{16} << 20;

const std::string& manyKeys() {
    static const std::string text = [] {
        std::string out = "{";
        for (size_t i = 0; out.size() < kAnswerBytes - 32; ++i) {
            out += "\"k" + std::to_string(i) + "\":1,";
        }
        out.back() = '}';
        return out;
    }();
    return text;
}

const std::string& records() {
    static const std::string text = [] {
        std::string out = "[";
        for (size_t i = 0; out.size() < kAnswerBytes - 1024; ++i) {
            out += "{";
            for (int field = 0; field < 17; ++field) {
                out += "\"field" + std::to_string(field) + "\":\"value " + std::to_string(i)
                       + "\",";
            }
            out.back() = '}';
            out += ",";
        }
        out.back() = ']';
        return out;
    }();
    return text;
}

template <class J>
void Parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        J parsed = J::parse(text);
        benchmark::DoNotOptimize(parsed.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void SdkManyKeys(benchmark::State& state) {
    Parse<pelmar::Json>(state, manyKeys());
}

void PeerManyKeys(benchmark::State& state) {
    Parse<nlohmann::json>(state, manyKeys());
}

void SdkRecords(benchmark::State& state) {
    Parse<pelmar::Json>(state, records());
}

void PeerRecords(benchmark::State& state) {
    Parse<nlohmann::json>(state, records());
}

// Three runs each; the best of each counts, so a moment of load from elsewhere does not decide.
BENCHMARK(SdkManyKeys)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerManyKeys)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SdkRecords)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerRecords)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    pelmar::bench::BestTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ratio = [&](const char* sdk, const char* peer) {
        const double theirs = reporter.best(peer).wall;
        return theirs > 0 ? reporter.best(sdk).wall / theirs : 0.0;
    };
    std::printf("service_json: 16 MiB of keys %.0f ms, of records %.0f ms\n",
                reporter.best("SdkManyKeys").wall, reporter.best("SdkRecords").wall);
    std::printf("service_json: ratio keys=%.2f records=%.2f\n",
                ratio("SdkManyKeys", "PeerManyKeys"), ratio("SdkRecords", "PeerRecords"));
    return 0;
}
