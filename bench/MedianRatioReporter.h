#pragma once

// Console report of Google Benchmark (aggregates only), followed, for every
// setting that ran with both, by the CPU time of the benchmark named
// ourPrefix + setting relative to the one named theirPrefix + setting: the
// ratio of the two medians, and the median of the ratios of repetitions with
// the same index. Run with interleavedArguments() so that repetition pairs
// run close together in time: a busy machine then slows both sides of a pair.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class MedianRatioReporter : public benchmark::ConsoleReporter
{
public:
    MedianRatioReporter (std::string ourPrefixIn, std::string theirPrefixIn, std::string titleIn)
        : ConsoleReporter (OO_Tabular), ourPrefix (std::move (ourPrefixIn)), theirPrefix (std::move (theirPrefixIn)),
          title (std::move (titleIn)) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        std::vector<Run> aggregates;

        for (auto& run : runs)
        {
            if (run.error_occurred)
            {
                aggregates.push_back (run);
                continue;
            }

            const auto& name = run.run_name.function_name;

            if (run.run_type == Run::RT_Aggregate)
            {
                aggregates.push_back (run);

                if (run.aggregate_name == "median")
                    medians[name] = run.GetAdjustedCPUTime();
            }
            else if (run.repetition_index >= 0)
            {
                auto& times = repetitionTimes[name];
                times.resize (std::max (times.size(), (size_t) run.repetition_index + 1), 0.0);
                times[(size_t) run.repetition_index] = run.GetAdjustedCPUTime();
            }
        }

        if (! aggregates.empty())
            ConsoleReporter::ReportRuns (aggregates);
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

            if (theirs == medians.end() || ! (theirs->second > 0.0))
                continue;

            std::printf ("  %-16s %s%9.2f us  %s%9.2f us  ratio of medians %.3f  median of ratios %.3f\n", setting.c_str(),
                         ourPrefix.c_str(), ours, theirPrefix.c_str(), theirs->second, ours / theirs->second,
                         medianOfRatios (name, theirPrefix + setting));
        }
    }

    // Arguments that interleave the repetitions of all benchmarks, put before
    // the caller's own (which may override them).
    static std::vector<char*> interleavedArguments (int argc, char** argv)
    {
        static char interleave[] = "--benchmark_enable_random_interleaving=true";
        std::vector<char*> args (argv, argv + argc);
        args.insert (args.begin() + (argc > 0 ? 1 : 0), interleave);
        args.push_back (nullptr);
        return args;
    }

private:
    double medianOfRatios (const std::string& ours, const std::string& theirs) const
    {
        auto a = repetitionTimes.find (ours), b = repetitionTimes.find (theirs);

        if (a == repetitionTimes.end() || b == repetitionTimes.end())
            return 0.0;

        std::vector<double> ratios;

        for (size_t i = 0; i < std::min (a->second.size(), b->second.size()); ++i)
            if (b->second[i] > 0.0 && a->second[i] > 0.0)
                ratios.push_back (a->second[i] / b->second[i]);

        if (ratios.empty())
            return 0.0;

        std::sort (ratios.begin(), ratios.end());
        const auto n = ratios.size();
        return n % 2 == 1 ? ratios[n / 2] : 0.5 * (ratios[n / 2 - 1] + ratios[n / 2]);
    }

    std::string ourPrefix, theirPrefix, title;
    std::map<std::string, double> medians;
    std::map<std::string, std::vector<double>> repetitionTimes;
};
