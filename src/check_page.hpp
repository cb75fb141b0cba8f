// catconv-check --report: one self-contained HTML page (inline SVG and CSS, no script, nothing
// fetched) that shows a catalogue and what catconv makes of it: the summary, a map of the
// epicentres, the depths, the rate of events in time with their magnitudes, the magnitude-frequency
// distribution with the completeness magnitude and b-value, events by hour of day and the findings
// by code. It is built as the check streams, from fixed bins and a bounded number of marks, from the
// lines catconv writes (what is drawn is what is printed), in bounded memory whatever the input.
#pragma once

#include "catalogue_check.hpp"
#include "check_page_fields.hpp"
#include "check_page_parts.hpp"
#include "magnitude_statistics.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace catconv {

class report_page {
public:
    /// Marks of changed events and of events that lose others, and events in the even sample the
    /// map, the depth section and the magnitudes in time draw: at most these many; the rest are
    /// counted.
    static constexpr std::size_t max_marks = 10000;
    static constexpr std::size_t sample_size = 5000;
    /// Findings quoted per code, and lines of events off the map listed.
    static constexpr std::size_t quotes_per_code = 3;
    static constexpr std::size_t off_map_listed = 20;

    /// How event() reads a line: the vector way where the processor has it (the plain way for
    /// the lines it leaves), or the plain way only, which tests compare it with.
    enum class reading { fastest, plain };
    /// A month's hours of the first events are held in a list of at most `hours_held` before the
    /// blocks of hours are made (an unsorted catalogue passes max_blocks months within them, and
    /// no block is made); 0 makes them at the first month, which tests compare the list with.
    static constexpr std::size_t first_hours_held = 1024;
    explicit report_page(reading way = reading::fastest, std::size_t hours_held = first_hours_held);
    ~report_page();
    report_page(const report_page&) = delete;
    report_page& operator=(const report_page&) = delete;

    /// Counts an event; inline, so that the checker's call goes straight to the way of reading.
    void event(const converted_event& e) {
        if (vector_way_) {
            event_common(e);
        } else {
            event_plain(e);
        }
    }
    void finding(const finding& f);
    /// The codes --ignore leaves out: the page names them beside its counts.
    void set_ignored(const std::array<bool, finding_codes>& ignored);

    /// The completeness magnitude (maximum curvature + 0.2) and the b-value above it, of the
    /// magnitudes as printed, or why they are left out.
    magnitude_statistics magnitude_estimates() const;

    /// The page, for the catalogue shown as `file`, with its summary.
    std::string html(std::string_view file, const check_summary& s) const;

private:
    /// An event of the even sample, as its line prints it (read once the page is built).
    struct sampled {
        float longitude;  // within (-180, 180]
        float latitude;
        float depth;
        float magnitude;
        double hours;  // since 1970-01-01 00:00, as printed
        bool placed;   // on the map
        bool deep;     // a depth that prints
        bool sized;    // a magnitude that prints
        bool timed;    // a year, month, day and hour that print
    };
    struct point {
        float longitude;
        float latitude;
    };
    struct period {
        std::uint64_t converted = 0;
        std::uint64_t changed = 0;
        std::uint64_t lost = 0;
    };
    /// Counts by index, kept in chunks made when an index in them is first counted: a catalogue
    /// of a century takes a chunk or two, a hostile one every chunk, and no more.
    template <typename T, std::size_t chunk>
    class chunked {
    public:
        explicit chunked(std::size_t size) : chunks_((size + chunk - 1) / chunk) {}
        T& at(std::size_t i) {
            std::unique_ptr<T[]>& c = chunks_[i / chunk];
            if (!c) c = std::make_unique<T[]>(chunk);
            return c[i % chunk];
        }
        T get(std::size_t i) const { return chunks_[i / chunk] ? chunks_[i / chunk][i % chunk] : T{}; }
        std::size_t size() const { return chunks_.size() * chunk; }

    private:
        std::vector<std::unique_ptr<T[]>> chunks_;
    };
    // The counts of months and depths every event adds to are 16 bits, to stay in the processor's
    // nearest cache; a count's 2^16th event carries into a map beside it.
    struct month_changes {
        std::uint64_t changed = 0;
        std::uint64_t lost = 0;
    };
    period month_period(std::size_t index) const;
    std::uint64_t month_events(std::size_t index) const;
    /// What an event prints, as the plain way reads it; the rest of its handling, where it is rare.
    struct printed_event {
        std::int64_t longitude = 0, latitude = 0, year = 0, month = 0, day = 0, hour = 0, depth = 0, magnitude = 0;
        std::size_t month_index = 0;
        page_fields::shown x{}, y{}, z{}, m{};
        bool placed = false, wrapped = false, dated = false, has_day = false, has_hour = false;
    };
    [[gnu::always_inline]] static inline void read_printed(const char* r, printed_event& p);
    static void read_day(const char* r, printed_event& p);
    static sampled sample_of(const char* r);
    std::vector<sampled> samples() const;
    /// event() the vector way (the plain way for lines it does not take), and the plain way; what
    /// the vector way leaves to do where a count carries, a month is new, the month's hours are
    /// kept or the event is rare.
    [[gnu::target("avx2")]] void event_common(const converted_event& e);
    void event_plain(const converted_event& e);
    [[gnu::noinline]] void common_rest(const converted_event& e, __m128i where, std::size_t month_index,
                                       std::uint32_t hour, std::uint32_t depth, unsigned edges);
    void count_month(const converted_event& e, std::size_t month_index, std::int64_t hour, bool has_hour) {
        std::uint16_t& in = months_[month_index];
        if (++in <= 1) [[unlikely]]
            month_edge(month_index, in);
        if (keeping_hours_) [[unlikely]]
            hour_of_month(e, month_index, hour, has_hour);
    }
    void count_depth(std::int64_t tenth) {
        const std::size_t slot = depth_slot(tenth);
        if (++depths_[slot] == 0) [[unlikely]]
            ++depth_carries_[slot];
    }
    [[gnu::noinline]] void month_edge(std::size_t month_index, std::uint16_t count);
    void new_month(std::size_t month_index);
    [[gnu::noinline]] void hour_of_month(const converted_event& e, std::size_t month_index, std::int64_t hour,
                                         bool has_hour);
    [[gnu::noinline]] void rare(const converted_event& e, const printed_event& p);
    /// Events at each depth index (tenths from lowest_depth_tenth): by tenths in the fine depths,
    /// past them a kilometre's events at its first tenth.
    std::uint64_t depth_count(std::size_t index) const;
    static constexpr std::size_t depth_indices() { return static_cast<std::size_t>(100000 + 10000 + 1); }
    struct hour_counts {  // an hour of a month's block
        std::uint64_t converted;
        std::uint64_t changed;
        std::uint64_t lost;
    };
    struct quote {
        std::uint64_t line;
        std::uint64_t column;
        std::string message;
        std::string source;
    };
    struct off_map {
        std::uint64_t line;
        const char* why;
    };
    /// The map's frame: longitudes within (-180, 180] or, across the dateline, within [0, 360).
    struct frame {
        double west, east, south, north;
        bool around;  // longitudes within [0, 360)
    };
    frame map_frame() const;
    /// Magnitudes drawn: tenths [low, high], and the events apart below and above them.
    struct tenth_range {
        std::int64_t low = 0, high = -1;
        std::uint64_t below = 0, above = 0;
    };
    tenth_range magnitude_range() const;
    /// Depths that stand out: a tenth of a kilometre with many more events than its neighbours.
    struct fixed_depth {
        std::int64_t tenth;
        std::uint64_t events;
    };
    std::vector<fixed_depth> fixed_depths() const;
    /// Hours of a month kept apart, for a time axis of days or hours: the first months that have
    /// events, at most max_blocks of them (4.6 MB, taken as they are first touched); a chart
    /// spanning a month without its block is drawn by month.
    static constexpr std::size_t max_blocks = 256;
    static constexpr std::size_t block_hours = 31 * 24;

    /// The page's sections: each chart with its heading, caption and table.
    /// The large ones appended to the page where they go, their charts written once.
    void map_section(std::string& page, const std::vector<sampled>& sample) const;
    void depth_sections(std::string& page, const std::vector<sampled>& sample) const;
    void time_section(std::string& page, const std::vector<sampled>& sample) const;
    std::string magnitude_section() const;
    std::string hour_section() const;
    std::string findings_by_code(const check_summary& s, std::string_view file) const;
    std::string ignored_note(const check_summary& s) const;

    bool vector_way_ = false;
    std::uint64_t events_ = 0;                                  // converted events
    std::vector<std::array<char, output_record_size>> sample_;  // the lines of the even sample
    std::vector<point> changed_;                                // marks of changed events
    std::vector<point> losing_;                                 // marks of events that lose others
    std::uint64_t marks_left_out_ = 0;
    // The map: where the events are, in longitudes within (-180, 180] and within [0, 360).
    // In ten-thousandths of a degree, as printed: the least and the most latitude, longitude,
    // longitude within [0, 360) and latitude again (the lanes of common_line::where).
    alignas(16) std::array<std::int32_t, 4> least_{900000, 1800000, 3600000, 900000};
    alignas(16) std::array<std::int32_t, 4> most_{-900000, -1800000, 0, -900000};
    std::int64_t west() const { return least_[1]; }
    std::int64_t east() const { return most_[1]; }
    std::int64_t west_360() const { return least_[2]; }
    std::int64_t east_360() const { return most_[2]; }
    std::int64_t south() const { return least_[0]; }
    std::int64_t north() const { return most_[0]; }
    std::uint64_t wrapped_ = 0, off_map_ = 0;
    std::uint64_t placed() const { return events_ - off_map_; }  // every other event is off the map
    std::vector<off_map> off_map_lines_;
    /// Counts zeroed by the system as their pages are first touched (calloc), so that a count
    /// never used takes no memory.
    template <typename T>
    class zeroed {
    public:
        explicit zeroed(std::size_t size);
        T& operator[](std::size_t i) { return counts_[i]; }
        T operator[](std::size_t i) const { return counts_[i]; }
        const T* data() const { return counts_.get(); }

    private:
        struct release {
            void operator()(T* p) const;
        };
        std::unique_ptr<T[], release> counts_;
    };
    // Time: months from lowest_year, and for some months their hours (a block of 31 * 24).
    zeroed<std::uint16_t> months_;                         // events of a month
    std::size_t first_month_ = SIZE_MAX, last_month_ = 0;  // of those with events
    std::size_t month_count() const { return static_cast<std::size_t>(page_parts::year_count * 12); }
    chunked<std::uint32_t, 1024> month_blocks_;  // 1 + the month's block in blocks_, 0 for none
    chunked<month_changes, 1024> month_changes_;
    std::map<std::size_t, std::uint64_t> month_carries_;
    std::optional<zeroed<hour_counts>> blocks_;  // max_blocks blocks, made once hours_held_ events are held
    /// An event's hour in the blocks, held until they are made.
    struct held_hour {
        std::uint32_t at;  // (block - 1) * block_hours + the hour in its month
        bool changed;
        std::uint64_t lost;
    };
    std::vector<held_hour> held_;
    std::size_t hours_held_;
    bool keeping_hours_ = false;  // the months' hours are kept: held or in blocks_
    static void add_hour(hour_counts& h, bool changed, std::uint64_t lost);
    void make_blocks();
    /// The blocks of hours: blocks_, or while the events are held, `made` made of them; null when
    /// no hours are kept.
    const zeroed<hour_counts>* hour_blocks(std::optional<zeroed<hour_counts>>& made) const;
    std::uint64_t months_seen_ = 0;  // months with events; past max_blocks, no block is kept
    std::uint64_t undated_ = 0;      // year or month as asterisks, or a month beyond 1-12
    std::array<std::uint64_t, 24> hours_of_day_{};
    std::uint64_t no_hour_ = 0;
    zeroed<std::uint64_t> magnitudes_;  // by tenths from lowest_tenth
    std::uint64_t magnitude_asterisks_ = 0, magnitude_infinite_ = 0;
    // Depths by tenths of a kilometre from -10 to 100 km, where depths are fixed (0, 5, 10, 33 km),
    // and by kilometres elsewhere: few enough counts to stay in the nearest cache.
    static constexpr std::int64_t fine_low = -100, fine_high = 1000;  // tenths
    static constexpr std::size_t fine_depths = fine_high - fine_low;
    /// A depth's count: its tenth's among the fine depths, after them its kilometre's (from
    /// lowest_depth_tenth / 10, the tenths from it divided by ten in a multiplication).
    static std::size_t depth_slot(std::int64_t tenth) {
        const auto fine = static_cast<std::uint64_t>(tenth - fine_low);
        const auto from_lowest = static_cast<std::uint64_t>(tenth - page_parts::lowest_depth_tenth);
        return fine < fine_depths ? fine : fine_depths + page_parts::tenth_of(from_lowest);
    }
    zeroed<std::uint16_t> depths_;                        // by depth_slot
    std::map<std::size_t, std::uint64_t> depth_carries_;  // by depth_slot
    std::uint64_t depth_asterisks_ = 0, depth_infinite_ = 0;
    std::array<std::vector<quote>, finding_codes> quotes_;
    std::array<bool, finding_codes> ignored_{};
    std::uint64_t random_ = 0x9E3779B97F4A7C15ULL;  // the sample's choices, the same on every run
    std::uint64_t next_sample_ = 1;                 // the next event the sample takes
    // The vector way hands an event on to common_rest from this one on: the next the sample takes,
    // or every event while months keep their blocks of hours.
    std::uint64_t watch_from_ = 1;
    void rewatch() { watch_from_ = keeping_hours_ ? 0 : next_sample_; }
    double skip_weight_ = 1;
    double uniform();
    void skip_to_next_sample();
};

}  // namespace catconv
