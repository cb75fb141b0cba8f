/*
 * Turns magnitudes counted in tenths into a completeness magnitude and a b-value with its error.
 * The fullest bin, shifted up by the correction, becomes the lower cut for the b-value sums. Cuts
 * and bins are compared as whole tenths, so no rounding can move a bin across the cut.
 */
#include "magnitude_statistics.hpp"

#include <cmath>

namespace catconv {

// With no events `tenth` is left untouched, so callers must test the result first.
bool maximum_curvature(const magnitude_bins& bins, int& tenth) {
    std::uint64_t most = 0;
    for (std::size_t k = 0; k < bins.counts.size(); ++k) {
        // Strictly greater keeps the lowest bin on a tie: counts 3, 7, 7 from first_tenth 10 give
        // 11.
        if (bins.counts[k] > most) {
            most = bins.counts[k];
            tenth = bins.first_tenth + static_cast<int>(k);
        }
    }
    return most > 0;
}

b_value_estimate aki_b_value(const magnitude_bins& bins, int completeness_tenth) {
    b_value_estimate e;
    // Sums over the bins' centres; magnitudes are tenths, so sums of tenths stay exact in double
    // up to 2^53 / 10^5 events.
    double sum = 0;
    for (std::size_t k = 0; k < bins.counts.size(); ++k) {
        const int tenth = bins.first_tenth + static_cast<int>(k);
        if (tenth < completeness_tenth) continue;
        e.events += bins.counts[k];
        sum += static_cast<double>(bins.counts[k]) * tenth;
    }
    // Returns before the division by n; the cut can lie above the last filled bin.
    if (e.events == 0) return e;
    const double n = static_cast<double>(e.events);
    e.mean = sum / n / 10;
    // A second pass, because the deviations need the finished mean.
    double squares = 0;
    for (std::size_t k = 0; k < bins.counts.size(); ++k) {
        const int tenth = bins.first_tenth + static_cast<int>(k);
        if (tenth < completeness_tenth) continue;
        const double d = tenth / 10.0 - e.mean;
        squares += static_cast<double>(bins.counts[k]) * d * d;
    }
    // For a cut of 20 and a mean of 2.4, this is 2.4 - 1.95 = 0.45, giving b of about 0.97.
    const double above = e.mean - (completeness_tenth / 10.0 - magnitude_bin_width / 2);
    // The mean of events at or above Mc lies above Mc - dM/2: `above` is positive.
    if (e.events < b_value_minimum_events) return e;
    e.b = std::log10(std::exp(1.0)) / above;
    // The minimum event count checked above also keeps n - 1 from being zero.
    e.error = 2.30 * e.b * e.b * std::sqrt(squares / (n * (n - 1)));
    e.estimated = true;
    return e;
}

magnitude_statistics estimate_magnitude_statistics(const magnitude_bins& bins) {
    magnitude_statistics s;
    int pick = 0;
    if (!maximum_curvature(bins, pick)) {
        s.left_out = "no magnitudes";
        return s;
    }
    const int completeness = pick + curvature_correction_tenths;
    s.has_completeness = true;
    s.maximum_curvature = pick / 10.0;
    s.completeness = completeness / 10.0;
    s.b_value = aki_b_value(bins, completeness);
    // Completeness stays reported even when the b-value is left out.
    if (!s.b_value.estimated) {
        s.left_out = std::to_string(s.b_value.events) + (s.b_value.events == 1 ? " event" : " events") +
                     " at or above the completeness magnitude, fewer than " + std::to_string(b_value_minimum_events);
    }
    return s;
}

}  // namespace catconv
