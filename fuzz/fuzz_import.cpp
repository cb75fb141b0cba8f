// libFuzzer target: catconv-import's readers (CSV, the FDSN text, QuakeML, a table of columns,
// a fixed-width layout) on any bytes, in input buffers of many sizes. Whatever they write must be
// lines that catconv reads whole, one event a line, with a date and time the calendar has.
// The first byte picks the reader (its low three bits) and the buffer (the others).
#include "import_columns.hpp"
#include "import_delimited.hpp"
#include "import_event.hpp"
#include "import_fixed.hpp"
#include "import_input.hpp"
#include "import_output.hpp"
#include "import_quakeml.hpp"
#include "import_report.hpp"
#include "import_text.hpp"
#include "output_format.hpp"
#include "test_support.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace catconv::import;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_import: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned which = data[0] & 7U;
    const std::size_t limit = std::size_t{16} << (data[0] >> 3) % 13U;  // 16 bytes to 64 KiB
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    static std::FILE* const null = std::fopen("/dev/null", "w");
    std::string lines;
    {
        import_report report("fuzz", false, null);
        output_sink sink(&lines);
        build_options build;
        if (which & 4U) build.century_pivot = 50;
        if (which == 7) build.missing = "-999";
        event_builder events(build, report, sink);
        input_source in(text, limit);
        std::string trouble;
        switch (which) {
        case 0: read_delimited(in, {',', true, {}}, events, report, trouble); break;
        case 1: read_delimited(in, {'|', false, {"ML", "mb"}}, events, report, trouble); break;
        case 2: read_quakeml(in, {}, events, report, trouble); break;
        case 3: read_quakeml(in, {"Mw"}, events, report, trouble); break;
        case 4:
        case 7: {
            column_map columns;
            parse_columns("longitude=1,latitude=2,year=3,month=4,day=5,hour=6,minute=7,second=8,depth=9,magnitude=10",
                          columns, trouble);
            read_columns(in, columns, events, report, trouble);
            break;
        }
        case 5: {
            std::vector<fixed_field> fields;
            check(parse_fixed("(I4,4I3,F6.2,F9.4,F10.4,F7.2,F6.2)", fields, trouble), "the format");
            read_fixed(in, fields, events, trouble);
            break;
        }
        default: {
            std::vector<fixed_field> fields;
            check(parse_fixed("year=1-2,month=3-4,day=5-6,hour=7-8,minute=9-10,second=11-14.2,latitude=15-22,"
                              "longitude=23-31,depth=32-36.1,magnitude=37-40",
                              fields, trouble),
                  "the ranges");
            read_fixed(in, fields, events, trouble);
            break;
        }
        }
        std::string error;
        check(sink.finish(error), "the memory output");
    }
    // Ten numbers a line, nothing else.
    std::size_t count = 0;
    for (std::string_view rest = lines; !rest.empty(); ++count) {
        const std::size_t feed = rest.find('\n');
        check(feed != std::string_view::npos, "a line without its line feed");
        std::string_view line = rest.substr(0, feed);
        rest.remove_prefix(feed + 1);
        int values = 0;
        for (std::size_t blank; !line.empty(); ++values) {
            blank = line.find(' ');
            check(is_number_text(line.substr(0, blank)), "a value that is no number");
            line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        }
        check(values == 10, "a line without ten values");
    }
    // catconv converts each line into one line whose time the calendar has.
    const std::string fort11 = catconv::test::convert_in_memory(lines);
    check(fort11.size() == count * catconv::output_record_size, "catconv did not convert every line");
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view out(fort11.data() + i * catconv::output_record_size, catconv::output_record_size);
        check(out.substr(16, 6) != " 60.00" && out.substr(13, 3) != " 60" && out.substr(10, 3) != " 24",
              "a second, minute or hour the clock does not have");
    }
    return 0;
}
