// The load a benchmark ran under (a target judged only when a core was free); the UI thread's
// longest stall, from a 1 ms timer's gaps.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <thread>

// A figure taken while other work holds every core says more about that work than about ours:
// each benchmark prints the load it ran under, and judges a target only when a core was free.
struct MachineLoad {
    double oneMinute = 0;
    double fiveMinutes = 0;
    double fifteenMinutes = 0;
    unsigned cores = 1;
    bool busy() const { return oneMinute > cores; }
};

inline MachineLoad readMachineLoad() {
    MachineLoad load;
    load.cores = std::max(1u, std::thread::hardware_concurrency());
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load.oneMinute, &load.fiveMinutes, &load.fifteenMinutes) != 3)
            load = MachineLoad{0, 0, 0, load.cores};
        std::fclose(f);
    }
    return load;
}

inline void printMachineLoad() {
    const MachineLoad load = readMachineLoad();
    std::printf("machine load average %.2f %.2f %.2f (1, 5, 15 min) on %u cores%s\n", load.oneMinute,
                load.fiveMinutes, load.fifteenMinutes, load.cores,
                load.busy() ? ": busy, targets are not judged" : "");
}

// "met" or "NOT met", unless the machine is busier than its core count.
inline const char* verdict(bool met) {
    if (readMachineLoad().busy())
        return "not judged (load above the core count)";
    return met ? "met" : "NOT met";
}

// Google Benchmark's own figures, with the load printed before and after them.
inline void runBenchmarksBesideLoad(int* argc, char** argv) {
    benchmark::Initialize(argc, argv);
    printMachineLoad();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printMachineLoad();
}
