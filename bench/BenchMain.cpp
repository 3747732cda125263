// The main of every benchmark program: a process started as a child does its work here, with
// every constant of the libraries made, and ends; the benchmark itself runs Google Benchmark.

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    for (const bench::ChildFunction child : bench::Children())
        child();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
