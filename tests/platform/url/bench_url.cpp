// Parsing speed over the URLs this program meets, and how the time grows on
// hostile inputs up to 1 MiB.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/url/url.hpp"

namespace {

using orvane::FormPair;
using orvane::Url;

// Workspace routes with queries, deep links, identity-provider URLs, local pages.
const std::vector<std::string>& realistic_mix() {
    // Built once on the first call and shared by every benchmark. BM_ParseEach indexes it from 0
    // to 15 and BM_OriginAndViews takes entry 6, so reordering or resizing the list changes what
    // those measure.
    static const std::vector<std::string> mix = {
        "https://orvane.fr/dashboard?source=desktop",
        "https://orvane.fr/calls",
        "https://orvane.fr/mails?folder=inbox&page=2",
        "https://orvane.fr/tasks?filter=open&sort=due",
        "https://orvane.fr/nouveautes",
        "https://orvane.fr/connexion-app?lancer=microsoft",
        "https://orvane.fr/connexion-app?provider=google&challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
        "https://orvane.fr/api/auth/app-handoff/redeem?code=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345&source=desktop",
        "orvane://auth?code=ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
        "orvane://auth/?code=0123456789abcdefABCDEF0123456789",
        "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=00000000-0000-0000-0000-000000000000"
        "&response_type=code&redirect_uri=https%3A%2F%2Forvane.fr%2Fauth%2Fcallback&response_mode=query"
        "&scope=openid%20profile%20email%20offline_access&state=12345",
        "https://accounts.google.com/o/oauth2/v2/auth?client_id=123456789012-abcdefghijklmnop.apps.googleusercontent.com"
        "&redirect_uri=https://orvane.fr/auth/google&response_type=code&scope=openid%20email&prompt=select_account",
        "https://www.orvane.fr/aide/faq#connexion",
        "shell://localhost/update-pill.html?version=1.2.3&notes=Corrections+de+bugs",
        "http://ipc.localhost/invoke",
        "mailto:support@orvane.fr?subject=Aide",
    };
    return mix;
}

void BM_ParseMix(benchmark::State& state) {
    const auto& mix = realistic_mix();
    // Cycles round-robin over the mix, so each iteration is one parse of the next URL; after the
    // sixteenth it wraps back to the first.
    std::size_t i = 0;
    for (auto _ : state) {
        auto url = Url::parse(mix[i]);
        // Keeps the parse result observable so the optimiser cannot drop the call.
        benchmark::DoNotOptimize(url);
        if (++i == mix.size()) i = 0;
    }
    // One item per iteration, so the reported rate is parses per second over the mix.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseMix);

void BM_ParseEach(benchmark::State& state) {
    // The benchmark argument picks one URL from the mix, and the label shows its first 48
    // characters to tell the runs apart.
    const std::string& input = realistic_mix()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(input.substr(0, 48));
    for (auto _ : state) {
        auto url = Url::parse(input);
        benchmark::DoNotOptimize(url);
    }
}
// One run per mix entry, arguments 0 through 15 inclusive, matching the sixteen URLs.
BENCHMARK(BM_ParseEach)->DenseRange(0, 15);

void BM_ParseRouteAgainstOrigin(benchmark::State& state) {
    // The base is parsed once outside the timed loop, so only resolving the relative route against
    // it is measured.
    const auto origin = Url::parse("https://orvane.fr");
    for (auto _ : state) {
        // &*origin passes the parsed base by pointer, which relies on the parse above having
        // succeeded.
        auto url = Url::parse("/dashboard?source=desktop", &*origin);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(BM_ParseRouteAgainstOrigin);

void BM_ParseInternationalHost(benchmark::State& state) {
    for (auto _ : state) {
        auto url = Url::parse("https://münchen.example/straße?q=1");
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(BM_ParseInternationalHost);

void BM_OriginAndViews(benchmark::State& state) {
    // Entry 6 has a query and is parsed once, so the loop times only computing the origin and the
    // search view.
    const auto url = Url::parse(realistic_mix()[6]);
    for (auto _ : state) {
        auto origin = url->origin();
        auto search = url->search();
        benchmark::DoNotOptimize(origin);
        benchmark::DoNotOptimize(search);
    }
}
BENCHMARK(BM_OriginAndViews);

void BM_FormParse(benchmark::State& state) {
    // A query with plus signs and multi-byte percent escapes, so both decoding paths are timed.
    const std::string query = "version=1.2.3&notes=Corrections+de+bugs+%C3%A9t%C3%A9+%E2%80%94+stabilit%C3%A9";
    for (auto _ : state) {
        auto pairs = orvane::form_urlencoded_parse(query);
        benchmark::DoNotOptimize(pairs);
    }
}
BENCHMARK(BM_FormParse);

void BM_FormSerialize(benchmark::State& state) {
    const std::vector<FormPair> pairs = {{"provider", "google"},
                                         {"challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"}};
    for (auto _ : state) {
        auto text = orvane::form_urlencoded_serialize(pairs);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_FormSerialize);

// Hostile inputs: the time per byte should stay flat as the size grows
// (BigO reports the fitted complexity).
std::string hostile(int kind, std::size_t size) {
    // Kind i pairs units[i] with prefixes[i]. The unit is appended after the prefix until one more
    // copy would pass the size, so the result never exceeds it.
    static const char* const units[] = {"/..", "%", "[", "a.", "\xe4\xb8\x80", "xn--a.", "@", "\t"};
    static const char* const prefixes[] = {"http://h", "http://h/", "http://", "http://", "http://", "http://",
                                           "http://", "http://h/"};
    std::string s = prefixes[kind];
    const std::string_view unit = units[kind];
    while (s.size() + unit.size() <= size) s += unit;
    // Kind 4 discards the repeated unit and rebuilds the string from distinct code points.
    if (kind == 4) {
        // Distinct CJK code points, the worst case for Punycode.
        s = "http://";
        // Code points run from 0x4E00 to 0x9FA5 and then wrap. Each is written as three UTF-8
        // bytes: for 0x4E00 these are 0xE0|4, 0x80|0x38 and 0x80|0, that is E4, B8 and 80.
        for (char32_t c = 0x4E00; s.size() + 3 <= size; c = c == 0x9FA5 ? 0x4E00 : c + 1) {
            s.push_back(static_cast<char>(0xE0 | (c >> 12)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    // The at-sign run is followed by a host and a path, so the last at-sign leaves a real host
    // after the user info.
    if (kind == 6) s += "h/";
    return s;
}

void BM_Hostile(benchmark::State& state) {
    static const char* const names[] = {"dot-segments", "percent-path", "brackets", "many-labels",
                                        "cjk-label",    "punycode-labels", "at-signs", "tabs"};
    // range(0) is the kind, from 0 to 7, and range(1) is the target size in bytes.
    const int kind = static_cast<int>(state.range(0));
    // The input is built before the loop, so only parsing is timed.
    const std::string input = hostile(kind, static_cast<std::size_t>(state.range(1)));
    state.SetLabel(names[kind]);
    for (auto _ : state) {
        auto url = Url::parse(input);
        benchmark::DoNotOptimize(url);
    }
    // Bytes processed turns the report into a throughput, so a flat rate across 64 KiB, 256 KiB
    // and 1 MiB means linear time.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
    // Records the input size as N for the complexity fit.
    state.SetComplexityN(state.range(1));
}
// Every kind crossed with three sizes gives 24 runs, reported in milliseconds.
BENCHMARK(BM_Hostile)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {1 << 16, 1 << 18, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

// Repeats "%FF" up to the size, 65535 bytes for 1 << 16, so each escape decodes to a byte that is
// not UTF-8 and becomes a replacement character.
void BM_HostileForm(benchmark::State& state) {
    std::string input;
    while (input.size() + 3 <= static_cast<std::size_t>(state.range(0))) input += "%FF";
    for (auto _ : state) {
        auto pairs = orvane::form_urlencoded_parse(input);
        benchmark::DoNotOptimize(pairs);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_HostileForm)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main for this benchmark binary.
BENCHMARK_MAIN();
