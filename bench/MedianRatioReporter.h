#pragma once

// Console report of Google Benchmark, followed by the median CPU time of each
// benchmark named  ourPrefix + setting  relative to the one named
// theirPrefix + setting, for every setting that ran with both.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class MedianRatioReporter : public benchmark::ConsoleReporter
{
public:
    MedianRatioReporter (std::string ourPrefixIn, std::string theirPrefixIn, std::string titleIn)
        : ConsoleReporter (OO_Tabular), ourPrefix (std::move (ourPrefixIn)), theirPrefix (std::move (theirPrefixIn)),
          title (std::move (titleIn)) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (auto& run : runs)
            if (! run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedCPUTime();

        ConsoleReporter::ReportRuns (runs);
    }

    void printRatios() const
    {
        std::printf ("\n%s\n", title.c_str());

        for (auto& [name, ours] : medians)
        {
            if (name.rfind (ourPrefix, 0) != 0)
                continue;

            const auto setting = name.substr (ourPrefix.size());
            auto theirs = medians.find (theirPrefix + setting);

            if (theirs != medians.end() && theirs->second > 0.0)
                std::printf ("  %-16s %s%9.2f us  %s%9.2f us  ratio %.3f\n", setting.c_str(), ourPrefix.c_str(), ours,
                             theirPrefix.c_str(), theirs->second, ours / theirs->second);
        }
    }

private:
    std::string ourPrefix, theirPrefix, title;
    std::map<std::string, double> medians;
};
