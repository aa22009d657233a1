#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>

namespace kivbench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Aggregates such as mean and stddev are left out, since they would count as further
        // repetitions in the median.
        if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
            continue;
        }
        // The runs are reported in nanoseconds per iteration: every benchmark keeps the default
        // unit.
        mSamples[run.benchmark_name()].push_back(
                Sample{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), run.threads});
    }
    ConsoleReporter::ReportRuns(runs);
}

bool RatioReporter::lookup(const std::string& name, Sample* sample) const {
    const auto found = mSamples.find(name);
    if (found == mSamples.end() || found->second.empty()) return false;
    // Sorted by real time, so the processor time and thread count come from that same run and are
    // not medians of their own. Of 4 repetitions the third fastest is taken (index 4 / 2 = 2).
    std::vector<Sample> sorted = found->second;
    std::sort(sorted.begin(), sorted.end(), [](const Sample& a, const Sample& b) {
        return a.realPerIteration < b.realPerIteration;
    });
    *sample = sorted[sorted.size() / 2];
    return true;
}

int RatioReporter::printRatios(std::ostream& out, const std::vector<Figure>& figures) const {
    int missed = 0;
    bool unjudged = false;
    char line[512];
    snprintf(line, sizeof(line), "\n%-52s %14s %14s %8s %8s  %s\n", "ratio", "measured", "baseline",
             "ratio", "goal", "verdict");
    out << line;
    for (const Figure& figure : figures) {
        Sample measured;
        Sample baseline;
        if (!lookup(figure.measured, &measured) || !lookup(figure.baseline, &baseline)) {
            snprintf(line, sizeof(line), "%-52s %14s %14s %8s %8s  %s\n", figure.label.c_str(), "-",
                     "-", "-", "-", "not run");
            out << line;
            continue;
        }
        double measuredValue = 0;
        double baselineValue = 0;
        const char* unit = "";
        if (figure.measure == Figure::Measure::kRealTimePerOperation) {
            measuredValue = measured.realPerIteration * static_cast<double>(measured.threads);
            baselineValue = baseline.realPerIteration * static_cast<double>(baseline.threads);
            unit = "ns";
        } else if (figure.measure == Figure::Measure::kCpuTimePerOperation) {
            measuredValue = measured.cpuPerIteration;
            baselineValue = baseline.cpuPerIteration;
            unit = "ns";
        } else {
            measuredValue = 1e9 / measured.realPerIteration;
            baselineValue = 1e9 / baseline.realPerIteration;
            unit = "/s";
        }
        const double ratio = measuredValue / baselineValue;
        const bool met = figure.goalIsUpperBound ? ratio <= figure.goal : ratio >= figure.goal;
        const char* verdict = !figure.goalApplies ? "not judged" : met ? "met" : "MISSED";
        if (figure.goalApplies && !met) ++missed;
        unjudged = unjudged || !figure.goalApplies;
        char measuredText[32];
        char baselineText[32];
        char goalText[16];
        snprintf(measuredText, sizeof(measuredText), "%.4g %s", measuredValue, unit);
        snprintf(baselineText, sizeof(baselineText), "%.4g %s", baselineValue, unit);
        // %g: a goal such as 1.15 or 1.25 shows every digit it was given (%.2g showed 1.2).
        snprintf(goalText, sizeof(goalText), "%s%g",
                 figure.goalIsUpperBound ? "<=" : ">=", figure.goal);
        snprintf(line, sizeof(line), "%-52s %14s %14s %7.2fx %8s  %s\n", figure.label.c_str(),
                 measuredText, baselineText, ratio, goalText, verdict);
        out << line;
    }
    if (unjudged) {
        out << "not judged: printed beside its goal for information only, never counted as met "
               "or missed (doc/benchmarks.md says why for each)\n";
    }
    return missed;
}

}  // namespace kivbench
