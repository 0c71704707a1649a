// Order statistics of timed samples. Any thread.
#pragma once

#include <QList>

#include <algorithm>
#include <cmath>

class Stats
{
public:
    // The value below which the fraction q of the samples lies (nearest rank); 0 for no samples.
    static double quantile(QList<double> samples, double q)
    {
        if (samples.isEmpty())
            return 0.0;
        std::sort(samples.begin(), samples.end());
        const qsizetype rank = qsizetype(std::ceil(q * double(samples.size()))) - 1;
        return samples.at(std::clamp<qsizetype>(rank, 0, samples.size() - 1));
    }

    static double median(const QList<double> &samples) { return quantile(samples, 0.5); }
};
