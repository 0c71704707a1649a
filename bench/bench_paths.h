// Where benchmarks keep their fixtures and results: folders inside the build folder. Any thread.
#pragma once

#include <QString>

class BenchPaths
{
public:
    static QString root();     // REELDECK_BENCH_DATA, set by the build
    static QString fixtures(); // generated once, reused by later runs
    static QString results();  // one JSON file per benchmark
};
