/*
 * Turns a stream of converted events into one HTML page, holding counts in bins and a sample of
 * raw lines instead of the events themselves. Each event is read the vector way or the plain way;
 * both add to the same bins, so either may take the next event, and both pass the uncommon cases
 * to rare(). The number of the current event, events_, drives the sampling and must be raised
 * before next_sample_ is compared with it. Findings arrive apart from the events and are quoted up
 * to a limit per code. html() changes none of this state: it parses the sampled lines, derives the
 * estimates from the bins and appends the sections in order.
 */
#include "check_page.hpp"

#include "check_page_fields.hpp"
#include "check_page_parts.hpp"

#include "check_report.hpp"
#include "output_format.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace catconv {

namespace {

using page_fields::printed;
using page_fields::shown;

}  // namespace

using namespace page_parts;

template <typename T>
report_page::zeroed<T>::zeroed(std::size_t size) : counts_(static_cast<T*>(std::calloc(size, sizeof(T)))) {
    // calloc reports failure by returning null; throwing here means that the index operators never
    // need to test the pointer.
    if (!counts_) throw std::bad_alloc();
}

template <typename T>
void report_page::zeroed<T>::release::operator()(T* p) const {
    // The block comes from calloc, so it must go back through free; the default deleter of
    // unique_ptr would call delete[] on it.
    std::free(p);
}

template class report_page::zeroed<report_page::hour_counts>;  // the charts make blocks of held hours

// event_common is compiled for AVX2 and would stop on an illegal instruction elsewhere, so the
// processor is asked even when the fastest way is wanted. depths_ gets 1100 fine slots and 110001
// / 10 + 1 = 11001 kilometre slots, 12101 in all, which has to agree with depth_slot.
report_page::report_page(reading way, std::size_t hours_held)
    : vector_way_(way == reading::fastest && __builtin_cpu_supports("avx2")),
      months_(month_count()),
      month_blocks_(month_count()),
      month_changes_(month_count()),
      hours_held_(hours_held),
      magnitudes_(static_cast<std::size_t>(tenth_count)),
      depths_(fine_depths + depth_indices() / 10 + 1) {
    // The kilometres begin at indexes 0, 10, ... 110000, which makes 11001 of them. If the range
    // of depths changes, this stops the build before depth_slot can index past the end of depths_.
    static_assert(100000 + 10000 + 1 == depth_tenth_count && (depth_tenth_count - 1) / 10 + 1 == 11001);
}

// Joins the 16-bit count with its carries, each worth 65536 events: 70000 events leave 4464 in
// months_ and a carry of 1, and 65536 + 4464 gives 70000 again.
std::uint64_t report_page::month_events(std::size_t index) const {
    const auto carried = month_carries_.find(index);
    return months_[index] + (carried == month_carries_.end() ? 0 : carried->second << 16);
}

// Months without changed or losing events may have no chunk in month_changes_; get() then returns
// zeros without making one.
report_page::period report_page::month_period(std::size_t index) const {
    const month_changes c = month_changes_.get(index);
    return {month_events(index), c.changed, c.lost};
}

// Answers for one tenth so that a sum over all indexes counts each event once. Past the fine
// depths ten tenths share a slot, and its whole count is given at the first of them: the tenths
// 1000 to 1009 (100.0 to 100.9 km) share one, index 1000 - lowest_depth_tenth returns it and the
// next nine return 0.
std::uint64_t report_page::depth_count(std::size_t index) const {
    const std::int64_t tenth = static_cast<std::int64_t>(index) + lowest_depth_tenth;
    // lowest_depth_tenth is a whole kilometre: a kilometre's first tenth is a multiple of ten from it.
    if ((tenth < fine_low || tenth >= fine_high) && index % 10 != 0) return 0;
    const std::size_t slot = depth_slot(tenth);
    std::uint64_t n = depths_[slot];
    if (!depth_carries_.empty()) {
        const auto carried = depth_carries_.find(slot);
        if (carried != depth_carries_.end()) n += carried->second << 16;
    }
    return n;
}

report_page::~report_page() = default;

void report_page::set_ignored(const std::array<bool, finding_codes>& ignored) { ignored_ = ignored; }

double report_page::uniform() {
    // The state must never be 0, for the shifts would leave it there for good; the seed in the
    // class is not 0, and the three steps never turn another value into it.
    random_ ^= random_ << 13;  // xorshift64
    random_ ^= random_ >> 7;
    random_ ^= random_ << 17;
    // The upper 53 bits are as many as a double holds exactly. The added half keeps the result
    // above 0, so that its logarithm is finite in skip_to_next_sample.
    return (static_cast<double>(random_ >> 11) + 0.5) * 0x1p-53;  // within (0, 1)
}

void report_page::skip_to_next_sample() {
    // Li's algorithm L: the reservoir of sample_size takes each event with the same chance, and
    // the events between two it takes are skipped at once, a geometric number of them.
    skip_weight_ *= std::exp(std::log(uniform()) / static_cast<double>(sample_size));
    // log1p keeps its precision when the weight is tiny, where 1 - skip_weight_ would round to 1
    // and its logarithm to 0.
    const double skipped = std::floor(std::log(uniform()) / std::log1p(-skip_weight_));
    // The gap is capped because converting a double too large for the integer type is undefined.
    // With events_ at 5000 and a gap of 3, events 5001 to 5003 are passed over and 5004 is taken.
    next_sample_ = events_ + 1 + static_cast<std::uint64_t>(std::min(skipped, 1e18));
}

void report_page::event_common(const converted_event& e) {
    // No call but the last, so that the common path needs no frame.
    page_fields::common_line c;
    // Must come before any count is raised: event_plain handles the whole event from the start, so
    // anything added here first would be counted twice.
    if (!page_fields::read_common(e.record, c)) [[unlikely]]
        return event_plain(e);
    ++events_;
    // The aligned loads and stores below rely on the alignas(16) of both arrays; without it they
    // may fault.
    auto* const least = reinterpret_cast<__m128i*>(least_.data());
    auto* const most = reinterpret_cast<__m128i*>(most_.data());
    _mm_store_si128(least, _mm_min_epi32(_mm_load_si128(least), c.where));
    _mm_store_si128(most, _mm_max_epi32(_mm_load_si128(most), c.where));
    ++hours_of_day_[static_cast<std::size_t>(c.hour)];
    // Has to give the same index as read_printed, which takes (year - lowest_year) * 12 + month -
    // 1, since both ways fill the same months_.
    const auto month_index = static_cast<std::size_t>(c.months - lowest_year * 12);
    // One comparison catches two cases: 1 is a month's first event, or the first after a wrap, and
    // 0 is a 16-bit count that has just wrapped. month_edge tells them apart.
    const bool month_edge = ++months_[month_index] <= 1;
    const std::size_t depth = depth_slot(c.depth_tenth);
    const bool depth_carry = ++depths_[depth] == 0;
    // Unlike event_plain this does not clamp, so the tenth must already lie within the tenth_count
    // bins that start at lowest_tenth.
    ++magnitudes_[static_cast<std::size_t>(c.magnitude_tenth - lowest_tenth)];
    // watch_from_ folds two reasons into one comparison: it is 0 while hours of months are kept,
    // which sends every event on, and otherwise the number of the next sampled event. The edges go
    // along as bits, 1 for the month and 2 for the depth.
    if (month_edge || depth_carry || e.changed || e.lost > 0 || events_ >= watch_from_) [[unlikely]] {
        return common_rest(e, c.where, month_index, static_cast<std::uint32_t>(c.hour),
                           static_cast<std::uint32_t>(depth), (month_edge ? 1U : 0U) | (depth_carry ? 2U : 0U));
    }
}

// Finishes an event whose month, depth, hour of day and magnitude event_common has already
// counted, so none of these may be raised again here.
void report_page::common_rest(const converted_event& e, __m128i where, std::size_t month_index, std::uint32_t hour,
                              std::uint32_t depth, unsigned edges) {
    // As count_month and count_depth go on from their counts.
    if ((edges & 2) != 0) ++depth_carries_[depth];
    // Goes before the hours: a month's first event may switch keeping_hours_ on and gives the
    // month its block, and hour_of_month would otherwise miss that event.
    if ((edges & 1) != 0) month_edge(month_index, months_[month_index]);
    if (keeping_hours_) hour_of_month(e, month_index, hour, true);
    if (e.changed || e.lost > 0 || events_ == next_sample_) {
        // Filled with just what rare() reads of a placed event; the reasons in x and y matter to
        // it when an event is off the map.
        printed_event p;
        p.latitude = _mm_cvtsi128_si32(where);
        p.longitude = _mm_cvtsi128_si32(_mm_shuffle_epi32(where, 1));
        p.month_index = month_index;
        p.placed = p.dated = true;
        rare(e, p);
    }
}

inline void report_page::read_printed(const char* r, printed_event& p) {
    // The bounds used below and in event_plain are whole numbers in these units: 900000 is 90
    // degrees in ten-thousandths, and depths and magnitudes are hundredths. Other decimals in the
    // output would silently change their meaning.
    static_assert(output_layout[column::longitude].decimals == 4 && output_layout[column::latitude].decimals == 4 &&
                  output_layout[column::depth].decimals == 2 && output_layout[column::magnitude].decimals == 2);
    // Where: longitudes any F10.4 prints are taken to their equal within (-180, 180].
    page_fields::printed_two<column::longitude, column::latitude>(r, p.x, p.longitude, p.y, p.latitude);
    p.placed = p.x == shown::number && p.y == shown::number && std::abs(p.latitude) <= 900000;
    if (p.placed && (p.longitude > 1800000 || p.longitude <= -1800000)) {
        // The remainder keeps the sign of the longitude and stays within one turn of zero, so a
        // single correction is enough: 1900000 (190 degrees) becomes -1700000. Exactly -1800000
        // becomes 1800000, which gives the dateline one value.
        p.longitude %= 3600000;
        if (p.longitude > 1800000) p.longitude -= 3600000;
        if (p.longitude <= -1800000) p.longitude += 3600000;
        p.wrapped = true;
    }
    // When: the month; the hour of day.
    p.dated = printed<column::year>(r, p.year) == shown::number &&
              printed<column::imonth>(r, p.month) == shown::number && p.month >= 1 && p.month <= 12;
    // Read independently of the date, so an event without a usable month still counts in the hours
    // of the day.
    p.has_hour = printed<column::ihour>(r, p.hour) == shown::number && p.hour >= 0 && p.hour <= 23;
    if (p.dated) p.month_index = static_cast<std::size_t>((p.year - lowest_year) * 12 + p.month - 1);
    // How deep, how large.
    page_fields::printed_two<column::depth, column::magnitude>(r, p.z, p.depth, p.m, p.magnitude);
}

// Takes any line, including those the vector way refuses. Each quantity goes to its bin or, when
// it does not print as a usable number, to a counter of its own, so that no event drops out of the
// totals unnoticed.
void report_page::event_plain(const converted_event& e) {
    ++events_;
    printed_event p;
    read_printed(e.record, p);
    if (p.placed) {
        wrapped_ += p.wrapped ? 1 : 0;
        // The extent, and east of the dateline in [0, 360).
        const std::int64_t around = p.longitude < 0 ? p.longitude + 3600000 : p.longitude;
        // The same order of lanes as the vector way, because least_ and most_ are shared by both.
        const std::int64_t where[4] = {p.latitude, p.longitude, around, p.latitude};
        for (std::size_t k = 0; k < 4; ++k) {
            least_[k] = static_cast<std::int32_t>(std::min<std::int64_t>(least_[k], where[k]));
            most_[k] = static_cast<std::int32_t>(std::max<std::int64_t>(most_[k], where[k]));
        }
    }
    if (p.has_hour) {
        ++hours_of_day_[static_cast<std::size_t>(p.hour)];
    } else {
        ++no_hour_;
    }
    if (p.dated) {
        count_month(e, p.month_index, p.hour, p.has_hour);
    } else {
        ++undated_;
    }
    // To tenths, halves away from zero.
    const auto tenths = [](std::int64_t hundredths) {
        // Division truncates toward zero, so the half is added away from zero first: 1235 gives
        // 1240 / 10 = 124, and -1235 gives -124.
        return (hundredths >= 0 ? hundredths + 5 : hundredths - 5) / 10;
    };
    if (p.z == shown::number) {
        count_depth(tenths(p.depth));
    } else {
        ++(p.z == shown::asterisks ? depth_asterisks_ : depth_infinite_);
    }
    if (p.m == shown::number) {
        // A magnitude outside the bins is counted in the first or the last of them, which keeps
        // the index in range.
        ++magnitudes_[static_cast<std::size_t>(
            std::clamp(tenths(p.magnitude), lowest_tenth, lowest_tenth + tenth_count - 1) - lowest_tenth)];
    } else {
        ++(p.m == shown::asterisks ? magnitude_asterisks_ : magnitude_infinite_);
    }
    // An event off the map must reach rare() as well, since off_map_ is raised there and placed()
    // is worked out from it.
    if (e.changed || e.lost > 0 || !p.placed || events_ == next_sample_) rare(e, p);
}

void report_page::month_edge(std::size_t month_index, std::uint16_t count) {
    // A count that wraps carries; a month's first event (a count of 1 and nothing carried) is a new month.
    if (count == 0) {
        ++month_carries_[month_index];
        return;
    }
    first_month_ = std::min(first_month_, month_index);
    last_month_ = std::max(last_month_, month_index);
    // A count of 1 also follows a wrap, at the month's 65537th event; the carry entry shows that
    // this month is not new. months_seen_ stops at max_blocks + 1, so new_month gives up the
    // blocks once and is not called again.
    if (months_seen_ <= max_blocks && !month_carries_.contains(month_index)) new_month(month_index);
}

void report_page::new_month(std::size_t month_index) {
    // A block for each of the first max_blocks months with events. Events spread over more
    // months than that: a chart of days or hours is out of reach, and the blocks go (writes to
    // them all would cost more than the check).
    // The first events' hours are held in a short list, so that a catalogue whose events pass
    // max_blocks months within them (an unsorted one) never touches the blocks; then the blocks
    // are made at once, zeroed as their pages are first touched.
    if (++months_seen_ <= max_blocks) {
        if (!keeping_hours_) {
            keeping_hours_ = true;
            if (hours_held_ == 0) {
                make_blocks();
            } else {
                held_.reserve(hours_held_);
            }
        }
        // Numbered from 1, so that the 0 of an untouched chunk can mean no block.
        month_blocks_.at(month_index) = static_cast<std::uint32_t>(months_seen_);
    } else {
        // The numbers in month_blocks_ stay behind but are no longer used: with keeping_hours_
        // off, no hour is added and hour_blocks returns null.
        blocks_.reset();
        held_ = {};
        keeping_hours_ = false;
    }
    // keeping_hours_ may have changed either way, and the vector way learns of it through
    // watch_from_ alone.
    rewatch();
}

void report_page::add_hour(hour_counts& h, bool changed, std::uint64_t lost) {
    // The first access to the counts an addition to memory, kept apart from the others: a page of
    // the blocks first read and then written would be two page faults, not one.
    h.converted += 1;
    // The fence is an order to the compiler and costs no instruction; it stops the additions from
    // being merged into one read and one write of the whole struct.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    h.changed += changed ? 1 : 0;
    h.lost += lost;
}

void report_page::make_blocks() {
    // Room for 256 * 744 = 190464 hours at 24 bytes each, about 4.6 MB of address space; pages
    // that are never touched cost nothing.
    blocks_.emplace(max_blocks * block_hours);
    // Each held event already carries its final index, so replaying the list gives the same counts
    // as adding to the blocks from the start. The list is then emptied, as its events now live in
    // the blocks.
    for (const held_hour& h : held_) add_hour((*blocks_)[h.at], h.changed, h.lost);
    held_ = {};
}

// Lets the page be built while events are still held, without changing the object. The caller owns
// `made`, and the returned pointer may point into it, so `made` must outlive its use.
const report_page::zeroed<report_page::hour_counts>* report_page::hour_blocks(
    std::optional<zeroed<hour_counts>>& made) const {
    if (blocks_) return &*blocks_;
    if (!keeping_hours_) return nullptr;
    made.emplace(max_blocks * block_hours);
    for (const held_hour& h : held_) add_hour((*made)[h.at], h.changed, h.lost);
    return &*made;
}

void report_page::hour_of_month(const converted_event& e, std::size_t month_index, std::int64_t hour, bool has_hour) {
    const std::uint32_t block = month_blocks_.get(month_index);
    if (block == 0) return;
    printed_event p;
    read_day(e.record, p);
    // An unusable day counts as the 1st and an unusable hour as 0, so a block still sums to its
    // month's events. Block 2, day 3, hour 5 gives 744 + 48 + 5 = 797.
    const auto at = static_cast<std::uint32_t>(
        (block - 1) * block_hours + static_cast<std::size_t>((p.has_day ? p.day - 1 : 0) * 24 + (has_hour ? hour : 0)));
    if (blocks_) {
        add_hour((*blocks_)[at], e.changed, e.lost);
        return;
    }
    held_.push_back({at, e.changed, e.lost});
    // Tested after each addition, so the list never grows past hours_held_. With a limit of 0 the
    // blocks were made at the first month and this point is not reached.
    if (held_.size() == hours_held_) make_blocks();
}

void report_page::read_day(const char* r, printed_event& p) {
    // Days up to 31 are accepted in any month; every block has 31 days, so a day such as 31 April
    // stays inside its own block.
    p.has_day = printed<column::iday>(r, p.day) == shown::number && p.day >= 1 && p.day <= 31;
}

// Handles the uncommon parts of an event independently of each other: off the map, marked, added
// to its month's changes, sampled. One event may go through several of them.
void report_page::rare(const converted_event& e, const printed_event& p) {
    const bool losing = e.lost > 0;
    if (!p.placed) {
        ++off_map_;
        if (off_map_lines_.size() < off_map_listed) {
            // The first reason that applies is given, longitude before latitude. If both print as
            // numbers, the latitude's range is the one test of p.placed left to fail.
            const char* why = p.x == shown::asterisks   ? "longitude prints as asterisks"
                              : p.x == shown::infinite  ? "longitude prints as inf"
                              : p.y == shown::asterisks ? "latitude prints as asterisks"
                              : p.y == shown::infinite  ? "latitude prints as inf"
                                                        : "latitude beyond 90 degrees";
            off_map_lines_.push_back({e.first_line, why});
        }
    }
    if ((e.changed || losing) && p.placed) {
        // Both lists share one limit. An event that is changed and also loses others gets a single
        // mark, among the losing ones, while its month below counts both.
        if (changed_.size() + losing_.size() < max_marks) {
            (losing ? losing_ : changed_)
                .push_back({static_cast<float>(p.longitude) / 1e4f, static_cast<float>(p.latitude) / 1e4f});
        } else {
            ++marks_left_out_;
        }
    }
    if ((e.changed || losing) && p.dated) {
        month_changes& c = month_changes_.at(p.month_index);
        c.changed += e.changed ? 1 : 0;
        c.lost += e.lost;
    }
    if (events_ != next_sample_) return;

    // The even sample: the first sample_size events, then one in place of a random one at each
    // event skip_to_next_sample picks. Its lines are read when the page is built.
    std::size_t slot = sample_.size();
    // While the sample fills, every event is taken in turn; the one that completes it draws the
    // first gap.
    if (sample_.size() < sample_size) {
        if (sample_.empty()) sample_.reserve(sample_size);
        sample_.emplace_back();
        next_sample_ = events_ + 1;
        if (sample_.size() == sample_size) skip_to_next_sample();
    } else {
        // The product can round up to sample_size itself, so the minimum keeps the slot inside the
        // sample.
        slot = std::min(sample_size - 1, static_cast<std::size_t>(uniform() * static_cast<double>(sample_size)));
        skip_to_next_sample();
    }
    std::memcpy(sample_[slot].data(), e.record, output_record_size);
    // next_sample_ has moved on; with a stale watch_from_ the vector way would hand every later
    // event to common_rest.
    rewatch();
}

// Values that do not print usably stay in the result as plain numbers, so a chart must look at the
// flags before it draws them.
report_page::sampled report_page::sample_of(const char* r) {
    printed_event p;
    read_printed(r, p);
    read_day(r, p);
    std::int64_t minute = 0;
    const bool has_minute = printed<column::iminute>(r, minute) == shown::number && minute >= 0 && minute <= 59;
    // Hours add up from the start of the month: day 2 at 06:30 adds 24 + 6 + 0.5 = 30.5. A missing
    // minute counts as 0 and does not clear the last flag, which asks for month, day and hour.
    return {static_cast<float>(p.longitude) / 1e4f,
            static_cast<float>(p.latitude) / 1e4f,
            static_cast<float>(p.depth) / 100.0f,
            static_cast<float>(p.magnitude) / 100.0f,
            p.dated ? month_start_hours(static_cast<std::int64_t>(p.month_index)) +
                          (p.has_day ? static_cast<double>(p.day - 1) * 24 : 0) +
                          (p.has_hour ? static_cast<double>(p.hour) : 0) +
                          (has_minute ? static_cast<double>(minute) / 60 : 0)
                    : 0,
            p.placed,
            p.z == shown::number,
            p.m == shown::number,
            p.dated && p.has_day && p.has_hour};
}

std::vector<report_page::sampled> report_page::samples() const {
    std::vector<sampled> out;
    out.reserve(sample_.size());
    // Parsing waits until here, so a line that was replaced in the sample cost no more than its
    // copy. The order is that of the slots, not of time, once replacements have begun.
    for (const auto& line : sample_) out.push_back(sample_of(line.data()));
    return out;
}

// The word struct is needed because this method hides the type of the same name. The first
// findings of each code are kept, with at most 300 bytes of their line, so long input lines cannot
// swell the page.
void report_page::finding(const struct finding& f) {
    std::vector<quote>& q = quotes_[static_cast<std::size_t>(f.id)];
    if (q.size() < quotes_per_code) q.push_back({f.line, f.column, f.message, std::string(f.source.substr(0, 300))});
}

// Uses the bins of all events with a printed magnitude, not the sample, so the estimates do not
// depend on which events were drawn.
magnitude_statistics report_page::magnitude_estimates() const {
    return estimate_magnitude_statistics(
        {static_cast<int>(lowest_tenth), {magnitudes_.data(), static_cast<std::size_t>(tenth_count)}});
}

namespace {

// The page's head and style, and its title. Colours are variables with a dark scheme of their
// own, so that neither a dark preference nor a browser's forced dark mode loses a label; a narrow
// screen doubles the charts' text and hides every other tick; print keeps each chart with its
// heading and prints every table whole.
std::string page_head(const std::string& name) {
    // The name goes into the markup as it is, in the title and the heading, so the caller must
    // have escaped it; html() does so with html_text.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"light dark\">\n<title>catconv-check: " +
           name +
           "</title>\n<style>\n"
           ":root { color-scheme: light dark; --fg: #222; --bg: #fff; --muted: #666; --panel: #f6f6f6; --grid: #d0d0d0;"
           " --converted: #0072B2; --changed: #E69F00; --lost: #D55E00; --estimate: #009E73; }\n"
           "@media (prefers-color-scheme: dark) { :root { --fg: #e6e6e6; --bg: #121212; --muted: #aaa; --panel: "
           "#1e1e1e;"
           " --grid: #444; --converted: #56B4E9; --changed: #F0B030; --lost: #FF7A3D; --estimate: #2CC39A; } }\n"
           "body { font-family: sans-serif; margin: 2em auto; padding: 0 1em; max-width: 60em; color: var(--fg);"
           " background: var(--bg); }\n"
           "h1 { overflow-wrap: anywhere; }\n"  // a long file name wraps on a narrow screen
           "table { border-collapse: collapse; margin: 0.5em 0 1em; }\n"
           "td, th { border: 1px solid var(--grid); padding: 0.2em 0.6em; text-align: left; }\n"
           "td.n { text-align: right; font-variant-numeric: tabular-nums; }\n"
           "figure { margin: 1.5em 0 0.5em; break-inside: avoid; page-break-inside: avoid; }\n"
           "h2, h3 { break-after: avoid; page-break-after: avoid; }\n"
           "svg.chart { display: block; width: 100%; height: auto; font-size: 13px; }\n"
           "svg.chart text { fill: var(--fg); }\nsvg.chart .paper { fill: var(--bg); }\nsvg.chart .frame { fill: "
           "var(--panel); stroke: var(--muted); }\n"
           "svg.chart .grid { stroke: var(--grid); stroke-width: 0.6; }\n"
           "svg.chart .axis { stroke: var(--muted); }\nsvg.chart .line { fill: none; stroke: var(--fg); stroke-width: "
           "1.5; }\n"
           ".numbers { max-height: 16em; overflow: auto; display: inline-block; max-width: 100%; }\n"
           ".numbers table { margin: 0; }\n.numbers caption { text-align: left; font-weight: bold; }\n"
           "pre { background: var(--panel); padding: 0.4em; overflow-x: auto; }\n"
           ".key { display: inline-block; width: 0.9em; height: 0.9em; margin: 0 0.3em 0 1em; vertical-align: middle;"
           " border: 1px solid var(--muted); }\n"
           ".estimates { font-weight: bold; }\n"
           "@media (max-width: 800px) { body { margin: 1em auto; padding: 0 0.5em; }"
           " svg.chart { font-size: 18px; } svg.chart .alt { display: none; } }\n"
           "@media (max-width: 560px) { svg.chart { font-size: 26px; } }\n"
           "@media print { body { margin: 0; max-width: none; } .numbers { max-height: none; overflow: visible; }"
           " pre { white-space: pre-wrap; } }\n"
           "</style>\n</head>\n<body>\n<h1>What catconv makes of " +
           name + "</h1>\n";
}

// The summary's counts, one row each, the warnings by code under "events changed".
std::string summary_table(const check_summary& s) {
    std::string h;
    const auto row = [](const std::string& label, std::uint64_t n, const char* key) {
        return "<tr><th>" + label + "</th><td class=\"n\" data-key=\"" + key + "\">" + with_separators(n) +
               "</td></tr>\n";
    };
    h += "<h2>Summary</h2>\n<table id=\"summary\">\n";
    h += row("lines", s.lines, "lines") + row("events converted", s.converted, "converted") +
         row("events lost", s.lost(), "lost") + row("&nbsp;&nbsp;skipped", s.skipped, "skipped") +
         row("&nbsp;&nbsp;merged", s.merged, "merged") + row("&nbsp;&nbsp;dropped at the end", s.dropped, "dropped") +
         row("&nbsp;&nbsp;second events on a line", s.second_events, "second_events") +
         row("events changed", s.changed, "changed");
    for (std::size_t c = 0; c < finding_codes; ++c) {
        // The header code is skipped because headers have a row of their own below and do not
        // belong under the changed events.
        if (code_table[c].kind == finding_kind::warning && s.codes[c] > 0 &&
            c != static_cast<std::size_t>(finding_code::header)) {
            h += row("&nbsp;&nbsp;" + std::string(code_table[c].name), s.codes[c], "changed-by-code");
        }
    }
    h += row("headers", s.headers, "headers");
    if (s.ignored > 0) h += row("findings ignored", s.ignored, "ignored");
    return h + "</table>\n";
}

// A quoted finding: where, what, and the input line with a caret under the column.
std::string quoted(std::uint64_t line, std::uint64_t column, const std::string& message, const std::string& source) {
    std::string h =
        "<p>line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + html_text(message) + "</p>\n";
    if (source.empty()) return h;
    std::string caret;
    // Columns count from 1, so column 5 gets four characters of padding; tabs are repeated as tabs
    // to keep the caret aligned. The padding stops at the end of the source, as for a column
    // beyond the part that finding() kept.
    for (std::size_t k = 0; k + 1 < column && k < source.size(); ++k) caret += source[k] == '\t' ? '\t' : ' ';
    return h + "<pre>" + html_text(source) + "\n" + caret + "^</pre>\n";
}

// A file name as a shell word: quoted unless it is plain.
std::string shell_word(std::string_view file) {
    if (!file.empty() &&
        file.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-+,=") ==
            std::string_view::npos &&
        file[0] != '-') {
        return std::string(file);
    }
    std::string w = "'";
    // Nothing can be escaped inside single quotes, so a quote in the name closes the word, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : file) w += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return w + "'";
}

}  // namespace

std::string report_page::ignored_note(const check_summary& s) const {
    std::string names;
    for (std::size_t c = 0; c < finding_codes; ++c) {
        if (!ignored_[c]) continue;
        names += std::string(names.empty() ? "" : ", ") + "<code>" + std::string(code_table[c].name) + "</code>";
    }
    // The note still appears when codes are ignored but none was found, so that a reader knows a
    // zero was not looked for in vain.
    if (names.empty() && s.ignored == 0) return "";
    std::string h = "<p id=\"ignored\"" + attribute("data-ignored", s.ignored) + ">";
    if (!names.empty()) h += "Codes ignored (<code>--ignore</code>): " + names + ". ";
    return h + with_separators(s.ignored) + (s.ignored == 1 ? " finding" : " findings") +
           " of ignored codes neither reported nor counted: the events they change are not in \"events changed\", "
           "nor are they marked on the charts.</p>\n";
}

std::string report_page::findings_by_code(const check_summary& s, std::string_view file) const {
    std::string h;
    h += "<h2>Findings by code</h2>\n<table id=\"codes\">\n<tr><th>code</th><th>kind</th><th>findings</th></tr>\n";
    std::array<std::size_t, finding_codes> order{};
    for (std::size_t c = 0; c < finding_codes; ++c) order[c] = c;
    // The stable sort leaves codes with equal counts in table order, so the same input gives the
    // same page.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return s.codes[a] > s.codes[b]; });
    for (const std::size_t c : order) {
        // The counts are in descending order, so the first zero ends the list; the loop over the
        // quotes below relies on the same order.
        if (s.codes[c] == 0) break;
        h += "<tr data-code=\"" + std::string(code_table[c].name) + "\"" + attribute("data-count", s.codes[c]) +
             "><td>" + std::string(code_table[c].name) + "</td><td>" +
             (code_table[c].kind == finding_kind::error ? "error" : "warning") + "</td><td class=\"n\">" +
             with_separators(s.codes[c]) + "</td></tr>\n";
    }
    h += "</table>\n";
    for (const std::size_t c : order) {
        if (s.codes[c] == 0) break;
        h += "<h3>" + std::string(code_table[c].name) + "</h3>\n";
        for (const quote& q : quotes_[c]) h += quoted(q.line, q.column, q.message, q.source);
        const std::uint64_t shown_here = quotes_[c].size();
        if (s.codes[c] > shown_here) {
            // Quoted for the shell first and escaped for HTML second: the browser undoes the
            // escaping, and the reader copies a command the shell can read.
            h += "<p class=\"more\"" + attribute("data-more", s.codes[c] - shown_here) + ">" +
                 with_separators(s.codes[c] - shown_here) + " more; <code>catconv-check --all " +
                 html_text(shell_word(file)) + "</code> lists them.</p>\n";
        }
    }
    return h;
}

std::string report_page::html(std::string_view file, const check_summary& s) const {
    const std::string name = html_text(file);
    const magnitude_statistics m = magnitude_estimates();
    std::string estimates = "<p class=\"estimates\" id=\"estimates\">";
    if (m.has_completeness) {
        estimates += "Magnitude of completeness Mc = " + number(m.completeness, 1) + " (" + m.completeness_method +
                     "; the most events at " + number(m.maximum_curvature, 1) + ")";
        // Completeness can be known without a b-value, so left_out explains either the missing
        // b-value here or the absence of both below.
        estimates += m.b_value.estimated
                         ? "; b-value " + number(m.b_value.b, 2) + " &plusmn; " + number(m.b_value.error, 2) +
                               " from " + with_separators(m.b_value.events) + " events at or above Mc (" +
                               m.b_value_method + ")."
                         : "; no b-value: " + m.left_out + ".";
    } else {
        estimates += "No magnitude of completeness nor b-value: " + m.left_out + ".";
    }
    estimates += "</p>\n";
    const std::vector<sampled> sample = samples();
    // Each part appended as it is made, into room for the three scatters of the sample and the
    // rest: the page is held once, and the parts one at a time.
    std::string page;
    // Allows 72 bytes a mark in each of three scatters: a full sample of 5000 reserves 65536 +
    // 1080000 = 1145536 bytes. It is an estimate, and a longer page still grows as needed.
    page.reserve(65536 + 3 * 72 * sample.size());
    page += page_head(name);
    page += summary_table(s);
    page += estimates;
    page += ignored_note(s);
    map_section(page, sample);
    depth_sections(page, sample);
    time_section(page, sample);
    page += magnitude_section();
    page += hour_section();
    page += findings_by_code(s, file);
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace catconv
