// The part of Google Benchmark's interface that these benchmarks use, for
// the Windows build: Debian packages Google Benchmark for the build machine
// only.  Runs every registered benchmark long enough (or the iterations
// asked for), with --benchmark_repetitions, --benchmark_filter,
// --benchmark_enable_random_interleaving and --benchmark_format=json, and
// prints the JSON fields that scripts/bench.sh reads.
#ifndef BENCH_MINIBENCHMARK_H
#define BENCH_MINIBENCHMARK_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace benchmark {

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond };

// The implicit conversion lets a benchmark assign a plain number to counters["name"]; the default
// value is what the map needs to create a new entry.
struct Counter {
    Counter(double v = 0.0) : value(v) {}
    double value;
};

// Carries one run of a benchmark function. The range-for loop over it drives the timing: begin()
// starts the clocks and the comparison that ends the loop stops them, so setup before the loop and
// teardown after it are not timed.
class State {
public:
    typedef std::chrono::steady_clock Clock;
    explicit State(std::int64_t iterations) : m_max(iterations) {}

    // Marked so that the loop variable of `for (auto _ : state)` is not
    // reported as unused (GCC takes the attribute from the type).
    struct [[maybe_unused]] Value {};
    class Iterator {
    public:
        Iterator(State* state, std::int64_t left) : m_state(state), m_left(left) {}
        // The other iterator is ignored; the count left decides. With 3 iterations the test passes
        // at 3, 2 and 1, then stops the clocks at 0. A loop left by break never gets here, so
        // m_real and m_cpu stay 0.
        bool operator!=(const Iterator&) const {
            if (m_left > 0 && !m_state->m_error) return true;
            m_state->Stop();
            return false;
        }
        void operator++() {
            // Runs after each completed pass, so m_done also counts the pass in which an error was
            // set, but not one left by break.
            --m_left;
            ++m_state->m_done;
        }
        Value operator*() const { return Value(); }

    private:
        State* m_state;
        std::int64_t m_left;
    };
    Iterator begin() {
        m_start = Clock::now();
        m_cpu_start = std::clock();
        return Iterator(this, m_max);
    }
    Iterator end() { return Iterator(this, 0); }

    std::int64_t iterations() const { return m_done; }
    // The total for the whole run, not per iteration; it is later divided by m_real.
    void SetItemsProcessed(std::int64_t items) { m_items = items; }
    // Does not leave the benchmark function: the loop ends at its next comparison. It may also be
    // called after the loop, and a later message replaces an earlier one.
    void SkipWithError(const char* message) {
        m_error = true;
        m_message = message;
    }
    // Adds to a sum, so one call per iteration gives the run's total. The sum is used only if the
    // registration asked for manual time.
    void SetIterationTime(double seconds) { m_manual += seconds; }

    std::map<std::string, Counter> counters;
    // Filled when the loop ends.
    double m_real = 0.0, m_cpu = 0.0, m_manual = 0.0;
    std::int64_t m_items = 0;
    bool m_error = false;
    std::string m_message;

private:
    void Stop() {
        // Only the first stop counts; a later comparison must not stretch the measured time.
        if (m_stopped) return;
        m_stopped = true;
        m_real = std::chrono::duration<double>(Clock::now() - m_start).count();
        m_cpu = static_cast<double>(std::clock() - m_cpu_start) / CLOCKS_PER_SEC;
    }
    std::int64_t m_max;
    std::int64_t m_done = 0;
    bool m_stopped = false;
    Clock::time_point m_start;
    std::clock_t m_cpu_start = 0;
};

typedef void (*Function)(State&);

// The setters return this, so they can be chained after BENCHMARK. They must run before
// RunSpecifiedBenchmarks reads the values.
class Registration {
public:
    Registration(const char* name, Function function) : name(name), function(function) {}
    Registration* MinTime(double seconds) {
        min_time = seconds;
        return this;
    }
    Registration* UseManualTime() {
        manual = true;
        return this;
    }
    Registration* Iterations(std::int64_t n) {
        iterations = n;
        return this;
    }
    Registration* Unit(TimeUnit u) {
        unit = u;
        return this;
    }
    std::string name;
    Function function;
    double min_time = 0.5;
    bool manual = false;
    // 0 lets RunOnce find the count by itself; a positive value means a single run of exactly that
    // many, with min_time ignored.
    std::int64_t iterations = 0;
    TimeUnit unit = kNanosecond;
};

inline std::vector<Registration*>& Registry() {
    // Built on first use, so registrations made during static initialisation find it ready
    // whatever order the source files are initialised in.
    static std::vector<Registration*> s_registry;
    return s_registry;
}

inline Registration* Register(const char* name, Function function) {
    // Each registration is allocated on its own, so the returned pointer stays valid when the
    // vector grows.
    Registry().push_back(new Registration(name, function));
    return Registry().back();
}

struct Options {
    int repetitions = 1;
    bool json = false;
    bool interleave = false;
    // Matches any name with at least one character.
    std::string filter = ".";
};
inline Options& Settings() {
    static Options s_options;
    return s_options;
}

// Removes the benchmark flags from argv and closes the gaps: program, --benchmark_format=json, x
// becomes program, x with *argc 2. What is left is for ReportUnrecognizedArguments. The general
// --benchmark_ test must stay after the specific ones, or it would swallow them.
inline void Initialize(int* argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const char* flag) { return a.substr(std::strlen(flag)); };
        if (a.rfind("--benchmark_repetitions=", 0) == 0)
            Settings().repetitions = std::atoi(value("--benchmark_repetitions=").c_str());
        else if (a == "--benchmark_format=json")
            Settings().json = true;
        else if (a == "--benchmark_enable_random_interleaving=true")
            Settings().interleave = true;
        else if (a.rfind("--benchmark_filter=", 0) == 0)
            Settings().filter = value("--benchmark_filter=");
        else if (a.rfind("--benchmark_", 0) == 0)
            continue;  // others are taken and ignored
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    // atoi gives 0 for text that is not a number, which would otherwise run nothing.
    if (Settings().repetitions < 1) Settings().repetitions = 1;
}

inline bool ReportUnrecognizedArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::fprintf(stderr, "unrecognized argument: %s\n", argv[i]);
    return argc > 1;
}

// One repetition: more iterations until the run lasts its minimum time.
inline State RunOnce(const Registration& r) {
    std::int64_t n = r.iterations > 0 ? r.iterations : 1;
    for (;;) {
        // Each attempt calls the whole function again with a fresh State, setup included, and only
        // the last attempt's figures are returned.
        State state(n);
        r.function(state);
        const double seconds = r.manual ? state.m_manual : state.m_real;
        // A fixed count, an error, enough time or a billion iterations ends the search; the last
        // limit stops work too short to measure from growing forever.
        if (r.iterations > 0 || state.m_error || seconds >= r.min_time || n >= 1000000000)
            return state;
        // Aims 40% past the minimum. With min_time 0.5, 1000 iterations in 0.1 s give a factor of
        // 7, so 7000 come next. The factor is kept between 2 and 10, since very short runs predict
        // badly.
        const double scale = seconds > 0 ? r.min_time * 1.4 / seconds : 10.0;
        n = static_cast<std::int64_t>(static_cast<double>(n) *
                                      std::min(std::max(scale, 2.0), 10.0));
    }
}

inline void RunSpecifiedBenchmarks() {
    std::vector<std::pair<Registration*, int>> runs;
    // A filter that is not a valid regular expression throws std::regex_error here. The search
    // accepts a match anywhere in the name.
    const std::regex filter(Settings().filter);
    for (Registration* r : Registry())
        if (std::regex_search(r->name, filter))
            for (int i = 0; i < Settings().repetitions; ++i) runs.push_back(std::make_pair(r, i));
    // Shuffles single repetitions, not whole benchmarks, so slow drift of the machine is spread
    // over all. The fixed seed repeats the order from run to run.
    if (Settings().interleave) std::shuffle(runs.begin(), runs.end(), std::mt19937(12345));
    const bool json = Settings().json;
    if (json) {
        const std::time_t now = std::time(0);
        char date[64];
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", std::localtime(&now));
        std::printf(
            "{\n  \"context\": {\"date\": \"%s\", \"host_name\": \"windows\", \"num_cpus\": %u, "
            "\"mhz_per_cpu\": 0, \"load_avg\": []},\n  \"benchmarks\": [",
            date, std::thread::hardware_concurrency());
    }
    bool first = true;
    for (const auto& run : runs) {
        const Registration& r = *run.first;
        State state = RunOnce(r);
        // Units per second: 0.2 s over 1000 iterations is 0.0002 s each, printed as 200 for
        // microseconds.
        const double scale = r.unit == kMillisecond ? 1e3 : r.unit == kMicrosecond ? 1e6 : 1e9;
        // A run that completed no pass divides by 1 instead of 0.
        const double n = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
        const double real = (r.manual ? state.m_manual : state.m_real) / n * scale;
        const double cpu = state.m_cpu / n * scale;
        const char* unit = r.unit == kMillisecond ? "ms" : r.unit == kMicrosecond ? "us" : "ns";
        if (json) {
            std::printf(
                "%s\n    {\"name\": \"%s\", \"run_name\": \"%s\", \"run_type\": \"iteration\", "
                "\"repetition_index\": %d, \"iterations\": %lld, \"real_time\": %g, \"cpu_time\": "
                "%g, "
                "\"time_unit\": \"%s\"",
                first ? "" : ",", r.name.c_str(), r.name.c_str(), run.second,
                static_cast<long long>(state.iterations()), real, cpu, unit);
            // Names and messages are printed without escaping, so they must not contain quotes or
            // backslashes.
            if (state.m_error)
                std::printf(", \"error_occurred\": true, \"error_message\": \"%s\"",
                            state.m_message.c_str());
            if (state.m_items > 0 && state.m_real > 0)
                std::printf(", \"items_per_second\": %g",
                            static_cast<double>(state.m_items) / state.m_real);
            for (const auto& c : state.counters)
                std::printf(", \"%s\": %g", c.first.c_str(), c.second.value);
            std::printf("}");
        } else {
            std::printf("%-28s %12.3f %s %10lld", r.name.c_str(), real, unit,
                        static_cast<long long>(state.iterations()));
            if (state.m_error) std::printf("  ERROR: %s", state.m_message.c_str());
            for (const auto& c : state.counters)
                std::printf("  %s=%g", c.first.c_str(), c.second.value);
            std::printf("\n");
        }
        // Shows each result as it is finished, even when the output goes to a pipe or file.
        std::fflush(stdout);
        first = false;
    }
    if (json) std::printf("\n  ]\n}\n");
}

// Nothing to release; it lets main make the same calls with either benchmark library.
inline void Shutdown() {}

// Keeps a value the optimiser would drop.
template <typename T>
inline void DoNotOptimize(const T& value) {
    // The empty assembly takes the value as an input, so it must be computed, and the memory
    // clobber keeps pending stores from being dropped.
    asm volatile("" : : "g"(value) : "memory");
}

}  // namespace benchmark

#define OVMS_BENCH_CONCAT_(a, b) a##b
#define OVMS_BENCH_CONCAT(a, b) OVMS_BENCH_CONCAT_(a, b)
// Ends without a semicolon, so that setters such as ->Iterations(1) can follow. Two uses on one
// line would define the same name twice.
#define BENCHMARK(function)                                                          \
    static ::benchmark::Registration* OVMS_BENCH_CONCAT(s_registration_, __LINE__) = \
        ::benchmark::Register(#function, function)

#endif  // BENCH_MINIBENCHMARK_H
