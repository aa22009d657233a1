#pragma once

// A console reporter that also keeps the time per iteration of every run, so that the benchmark
// program can print each figure against the baseline measured in the same run.

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kivbench {

// One figure: the run named `measured` against the run named `baseline` (names as printed).
struct Figure {
    enum class Measure {
        // Wall time of one operation on its thread: time per iteration times the thread count.
        kRealTimePerOperation,
        // Processor time of one operation, whichever thread ran it. Unlike wall time it leaves
        // out the time a thread waited for a core, so it shows contention between the threads
        // of the benchmark even while other processes load the machine.
        kCpuTimePerOperation,
        // Operations per second of all threads together; the ratio is measured over baseline.
        kThroughput,
    };
    std::string label;
    std::string measured;
    std::string baseline;
    Measure measure;
    double goal;
    bool goalIsUpperBound;  // ratio <= goal passes; otherwise ratio >= goal passes
    bool goalApplies;       // false: the figure is printed, the goal is not judged
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints one line per figure; returns how many judged figures missed their goal. Figures
    // whose runs did not take place (filtered out, or failed) are listed as missing.
    int printRatios(std::ostream& out, const std::vector<Figure>& figures) const;

  private:
    struct Sample {
        double realPerIteration;  // nanoseconds, over all threads together
        double cpuPerIteration;   // nanoseconds, summed over the threads
        int64_t threads;
    };
    // The median of the repetitions of `name`; false when there is none.
    bool lookup(const std::string& name, Sample* sample) const;

    std::map<std::string, std::vector<Sample>> mSamples;
};

}  // namespace kivbench
