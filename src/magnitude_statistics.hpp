// The magnitude of completeness and the b-value of a catalogue, from its magnitudes counted in
// bins of a tenth: pure functions, apart from the page that shows them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace catconv {

/// Magnitudes counted by tenths: counts[k] events at magnitude (first_tenth + k) / 10.
struct magnitude_bins {
    int first_tenth = 0;
    std::span<const std::uint64_t> counts;
};

/// The bin width of magnitude_bins, and the fewest events above the completeness magnitude that
/// give a b-value.
inline constexpr double magnitude_bin_width = 0.1;
inline constexpr std::uint64_t b_value_minimum_events = 50;
/// Maximum curvature underestimates the completeness magnitude of a gradual roll-off: the usual
/// correction (Woessner and Wiemer, 2005) adds 0.2 to its pick.
inline constexpr int curvature_correction_tenths = 2;

/// The bin of the most events (the maximum of the non-cumulative distribution, where the
/// cumulative one bends most), in tenths; the lowest such bin on a tie. False with no events.
bool maximum_curvature(const magnitude_bins& bins, int& tenth);

/// Aki's maximum-likelihood b-value of the events at or above `completeness_tenth`, with Utsu's
/// correction for binning, b = log10(e) / (mean - (Mc - dM/2)), and Shi and Bolt's standard error,
/// 2.30 b^2 sqrt(sum (M - mean)^2 / (n (n - 1))).
struct b_value_estimate {
    std::uint64_t events = 0;  ///< at or above the completeness magnitude
    double mean = 0;           ///< their mean magnitude
    double b = 0;
    double error = 0;
    bool estimated = false;  ///< false with fewer than b_value_minimum_events events, or none above Mc - dM/2
};
b_value_estimate aki_b_value(const magnitude_bins& bins, int completeness_tenth);

/// What the page and the JSON summary tell: the completeness magnitude (maximum curvature + 0.2)
/// and the b-value above it, or why they are left out.
struct magnitude_statistics {
    bool has_completeness = false;
    double completeness = 0;       ///< Mc, the corrected pick
    double maximum_curvature = 0;  ///< the pick before the correction
    const char* completeness_method = "maximum curvature + 0.2";
    b_value_estimate b_value;
    const char* b_value_method = "maximum likelihood (Aki 1965, Utsu binning correction), error by Shi and Bolt (1982)";
    std::string left_out;  ///< why there is no b-value (empty when there is one)
};
magnitude_statistics estimate_magnitude_statistics(const magnitude_bins& bins);

}  // namespace catconv
