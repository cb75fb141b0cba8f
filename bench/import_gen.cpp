// Writes a seeded catalogue as an FDSN event service's CSV gives it, for bench/import.sh:
//   import_gen EVENTS [SEED]
// One header line, then EVENTS rows of the service's 22 columns, in time order, with a quoted
// place that holds a comma, empty cells where the service leaves them, and a few seconds that
// round to 60.00 (which catconv-import carries).
#include <cstdio>
#include <cstdlib>
#include <random>

static bool in_year_is_leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: import_gen EVENTS [SEED]\n");
        return 2;
    }
    const long events = std::strtol(argv[1], nullptr, 10);
    std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261221);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    std::printf(
        "time,latitude,longitude,depth,mag,magType,nst,gap,dmin,rms,net,id,updated,place,type,"
        "horizontalError,depthError,magError,magNst,status,locationSource,magSource\n");
    static const char* const networks[] = {"ci", "nc", "us", "ak", "hv", "uw", "nn", "pr"};
    static const char* const types[] = {"ml", "md", "mb", "mww", "mw", "ml"};
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (long i = 0; i < events; ++i) {
        // The catalogue runs from 1990 to 2025: about 1.8 events a minute per million.
        const long minute_of_span = i * (36L * 365 * 24 * 60) / (events > 0 ? events : 1);
        long day = minute_of_span / (24 * 60);
        int year = 1990;
        for (;;) {
            const int in_year = in_year_is_leap(year) ? 366 : 365;
            if (day < in_year) break;
            day -= in_year;
            ++year;
        }
        int month = 0;
        for (;; ++month) {
            const int in_month = month_days[month] + (month == 1 && in_year_is_leap(year) ? 1 : 0);
            if (day < in_month) break;
            day -= in_month;
        }
        const int hour = static_cast<int>(minute_of_span / 60 % 24), minute = static_cast<int>(minute_of_span % 60);
        const int milli = rng() % 200 == 0 ? 59995 + static_cast<int>(rng() % 5) : static_cast<int>(rng() % 60000);
        const char* net = networks[rng() % 8];
        std::printf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ,%.4f,%.4f,%.2f,%.2f,%s,", year, month + 1,
                    static_cast<int>(day) + 1, hour, minute, milli / 1000, milli % 1000,
                    static_cast<double>(rng() % 1800000) / 1e4 - 90.0,
                    static_cast<double>(rng() % 3600000) / 1e4 - 180.0, static_cast<double>(rng() % 70000) / 100.0,
                    static_cast<double>(rng() % 800) / 100.0 - 1.0, types[rng() % 6]);
        if (rng() % 3 == 0) {
            std::printf(",,,,");
        } else {
            std::printf("%d,%d,%.4f,%.2f,", static_cast<int>(rng() % 90), static_cast<int>(rng() % 360),
                        static_cast<double>(rng() % 10000) / 1e3, static_cast<double>(rng() % 100) / 100.0);
        }
        std::printf(
            "%s,%s%ld,2026-01-01T00:00:00.000Z,\"%ldkm SSW of Somewhere, CA\",earthquake,%.2f,%.2f,%.3f,"
            "%d,reviewed,%s,%s\n",
            net, net, 10000000 + i, static_cast<long>(rng() % 100), static_cast<double>(rng() % 100) / 10.0,
            static_cast<double>(rng() % 100) / 10.0, static_cast<double>(rng() % 1000) / 1e3,
            static_cast<int>(rng() % 50), net, net);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
