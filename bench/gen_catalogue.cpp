// Writes a seeded, realistic earthquake catalogue to standard output:
//   gen_catalogue EVENTS [SEED [shifted|plain]]
// With "shifted", every decimal year lies half a year from its date: a catalogue whose every
// line has a finding for catconv-check. With "plain", every line is one plain event of blanks and
// decimals (no commas, tabs, exponents, repeat counts or headers).
// Longitudes and latitudes with 4 decimals, decimal years with 6 (those of the date and time),
// integer month, day, hour and minute, magnitudes with 1 decimal, depths with 2, seconds with 2. A few percent of the lines
// use commas, tabs, exponents or repeat counts, and a header line now and then.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gen_catalogue EVENTS [SEED [shifted|plain]]\n");
        return 2;
    }
    const long long events = std::atoll(argv[1]);
    std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
    const std::string form = argc > 3 ? argv[3] : "";
    const double shift = form == "shifted" ? 0.5 : 0.0;
    const bool plain = form == "plain";
    std::string out;
    out.reserve(1 << 20);
    auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * static_cast<double>(rng() >> 11) * 0x1p-53; };
    for (long long i = 0; i < events; ++i) {
        const double lon = uniform(-180, 180);
        const double lat = uniform(-90, 90);
        const int whole_year = static_cast<int>(1900 + rng() % 126);
        const int month = static_cast<int>(1 + rng() % 12);
        int day = static_cast<int>(1 + rng() % 28);
        const double mag = uniform(0, 9);
        const double depth = uniform(0, 700);
        int hour = static_cast<int>(rng() % 24);
        int minute = static_cast<int>(rng() % 60);
        const double second = uniform(0, 60);
        const unsigned drawn = static_cast<unsigned>(rng() % 100);
        const unsigned shape = plain ? 99 : drawn;
        if (shape == 3) {  // written with repeat counts: day = month, hour = minute = 0
            day = month;
            hour = minute = 0;
        }
        // The decimal year of that date and time, as catalogues give it beside them.
        const bool leap = (whole_year % 4 == 0 && whole_year % 100 != 0) || whole_year % 400 == 0;
        static constexpr int days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
        const double day_of_year = days_before[month - 1] + (leap && month > 2 ? 1 : 0) + day - 1 +
                                   (hour + minute / 60.0 + second / 3600.0) / 24.0;
        const double fraction = day_of_year / (leap ? 366.0 : 365.0) + shift;
        const double year = whole_year + (fraction < 1 ? fraction : fraction - 1);
        char line[256];
        int n = 0;
        if (shape == 0) {
            n = std::snprintf(line, sizeof line, "%.4f,%.4f,%.6f,%d,%d,%.1f,%.2f,%d,%d,%.2f\n", lon, lat, year, month,
                              day, mag, depth, hour, minute, second);
        } else if (shape == 1) {
            n = std::snprintf(line, sizeof line, "%.4f\t%.4f\t%.6f\t%d\t%d\t%.1f\t%.2f\t%d\t%d\t%.2f\n", lon, lat, year,
                              month, day, mag, depth, hour, minute, second);
        } else if (shape == 2) {
            n = std::snprintf(line, sizeof line, "%.4e %.4e %.6f %d %d %.1fD0 %.2f %d %d %.2f\n", lon, lat, year, month,
                              day, mag, depth, hour, minute, second);
        } else if (shape == 3) {
            n = std::snprintf(line, sizeof line, "%.4f %.4f %.6f 2*%d %.1f %.2f 2*0 %.2f\n", lon, lat, year, month, mag,
                              depth, second);
        } else if (shape == 4 && rng() % 10 == 0) {
            n = std::snprintf(line, sizeof line, "lon lat year month day mag depth hour minute second\n");
        } else {
            n = std::snprintf(line, sizeof line, "%.4f %.4f %.6f %d %d %.1f %.2f %d %d %.2f\n", lon, lat, year, month,
                              day, mag, depth, hour, minute, second);
        }
        out.append(line, static_cast<std::size_t>(n));
        if (out.size() > (1 << 20) - 256) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
