// catconv-import's readers on in-memory sources, through the builder the program uses: what each
// gives for awkward rows, and what each refuses.
#include "import_columns.hpp"
#include "import_delimited.hpp"
#include "import_event.hpp"
#include "import_fixed.hpp"
#include "import_input.hpp"
#include "import_output.hpp"
#include "import_quakeml.hpp"
#include "import_report.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace catconv::import {
namespace {

// Chooses the branch in run(); csv and fdsn_text share read_delimited() and differ only in its
// options.
enum class reader : std::uint8_t { csv, fdsn_text, quakeml, columns, fixed };

// What one call of run() leaves behind. Findings concern single events or choices and do not make
// ok false; trouble says why a source as a whole could not be read to its end. Lines can be
// present although ok is false, for events written before the fault.
struct imported {
    bool ok = false;
    std::string lines;     // fort.10
    std::string findings;  // standard error
    std::string trouble;
    std::uint64_t written = 0, not_written = 0;
};

// The defaults suit a test that asks for nothing special; columns and fixed also need a layout,
// which run() parses before reading.
struct import_setup {
    std::vector<std::string> magnitude_types;
    build_options build;
    std::string layout;                        // --columns or --fixed
    // 1 MiB by default; one test lowers it to 256 bytes to make a record overflow it.
    std::size_t limit = std::size_t{1} << 20;  // the input buffer
};

// Runs one reader over the text with everything in memory: the reader hands events to the builder,
// the builder sends lines to the sink and findings to the report. A failed read is returned in ok
// and trouble, not asserted, so that tests can expect it.
imported run(reader which, const std::string& text, const import_setup& setup = {}) {
    imported result;
    char* findings = nullptr;
    std::size_t findings_size = 0;
    // The stream sets the pointer and the size only on a flush or close, so neither may be read
    // before the fclose below.
    std::FILE* out = ::open_memstream(&findings, &findings_size);
    {
        // The inner block ends the life of the report, which was given this stream, before the
        // stream is closed.
        import_report report("in", false, out);
        output_sink sink(&result.lines);
        event_builder events(setup.build, report, sink);
        // A view of the caller's text, which outlives the reading.
        input_source in(std::string_view(text), setup.limit);
        switch (which) {
        case reader::csv:
            // The flag is true for commas, where a quoted field may hold separators and line
            // feeds, and false for pipes, where the test has quotes as ordinary text.
            result.ok = read_delimited(in, {',', true, setup.magnitude_types}, events, report, result.trouble);
            break;
        case reader::fdsn_text:
            result.ok = read_delimited(in, {'|', false, setup.magnitude_types}, events, report, result.trouble);
            break;
        case reader::quakeml:
            result.ok = read_quakeml(in, setup.magnitude_types, events, report, result.trouble);
            break;
        case reader::columns: {
            column_map columns;
            // A layout that does not parse fails the test here, but the reader still runs, so
            // later failures of the same test may only follow from this one.
            EXPECT_TRUE(parse_columns(setup.layout, columns, result.trouble));
            result.ok = read_columns(in, columns, events, report, result.trouble);
            break;
        }
        case reader::fixed: {
            std::vector<fixed_field> fields;
            EXPECT_TRUE(parse_fixed(setup.layout, fields, result.trouble));
            // This reader takes no report of its own; its findings reach the report through the
            // builder.
            result.ok = read_fixed(in, fields, events, result.trouble);
            break;
        }
        }
        std::string error;
        // The sink must be finished before the lines are compared, and a failure there counts
        // against the test.
        EXPECT_TRUE(sink.finish(error)) << error;
        // Copied now because the report is gone after this block.
        result.written = report.written();
        result.not_written = report.not_written();
    }
    std::fclose(out);
    result.findings.assign(findings, findings_size);
    // The buffer of open_memstream() belongs to the caller and may be freed only after the stream
    // is closed.
    std::free(findings);
    return result;
}

const std::string service_header = "time,latitude,longitude,depth,mag,magType,place\n";

// The second row has a quoted place over three lines with doubled quotes in it, and the third ends
// at the end of the text, so both ways for a record to end are met.
TEST(ImportCsv, CopiesTextsAndSkipsQuotedSeparators) {
    const imported r = run(reader::csv, service_header +
                                            "2016-01-02T03:04:05.678Z,33.90,-116.50,10.50,3.20,ml,\"a, b\"\n"
                                            "2016-01-02T03:04:05Z,+1.5e1,.5,0,-0.0,mb,\"x\n\"\"y\"\"\nz\"\n"
                                            "2016-01-02T03:04:06Z,1,2,3,4,mb,last without a line feed");
    ASSERT_TRUE(r.ok) << r.trouble;
    // The order written is longitude, latitude, year, month, day, magnitude, depth, hour, minute,
    // second. Decimal texts are copied as they stand, even "+1.5e1" and "-0.0"; the date and the
    // time down to the minute are written as whole numbers, so 01 becomes 1, while the second
    // keeps its zero.
    EXPECT_EQ(
        "-116.50 33.90 2016 1 2 3.20 10.50 3 4 05.678\n"
        ".5 +1.5e1 2016 1 2 -0.0 0 3 4 05\n"
        "2 1 2016 1 2 4 3 3 4 06\n",
        r.lines);
    EXPECT_EQ("", r.findings);
}

TEST(ImportCsv, LineNumbersCountTheLinesInsideQuotes) {
    const imported r = run(reader::csv, service_header +
                                            "2016-01-02T03:04:05Z,1,2,3,4,ml,\"one\ntwo\nthree\"\n"
                                            "2016-01-02T03:04:05Z,1,2,,4,ml,x\n");
    EXPECT_EQ("in:5: error: event not written: no depth [missing]\n", r.findings);
}

TEST(ImportCsv, AMissingValueIsRefusedOrFilledAndToldNeverInherited) {
    const std::string rows = service_header +
                             "2016-01-02T03:04:05Z,1,2,3,4,ml,x\n"
                             "2016-01-02T03:04:05Z,1,2,,,ml,x\n"
                             "2016-01-02T03:04:05Z,,2,3,4,ml,x\n"
                             ",1,2,3,4,ml,x\n";
    const imported refused = run(reader::csv, rows);
    // Only the complete row is written; the empty cells after it do not take its values.
    EXPECT_EQ("2 1 2016 1 2 4 3 3 4 05\n", refused.lines);
    EXPECT_EQ(
        "in:3: error: event not written: no depth, magnitude [missing]\n"
        "in:4: error: event not written: no latitude [missing]\n"
        "in:5: error: event not written: no time [missing]\n",
        refused.findings);
    EXPECT_EQ(3U, refused.not_written);

    import_setup fill;
    fill.build.missing = "-999";
    const imported filled = run(reader::csv, rows, fill);
    // A fill stands in for depth, magnitude or latitude, but not for the time: the last row is
    // refused even with a fill value given.
    EXPECT_EQ("2 1 2016 1 2 4 3 3 4 05\n2 1 2016 1 2 -999 -999 3 4 05\n2 -999 2016 1 2 4 3 3 4 05\n", filled.lines);
    EXPECT_EQ(
        "in:3: warning: depth, magnitude missing: filled with -999 [fill]\n"
        "in:4: warning: latitude missing: filled with -999 [fill]\n"
        "in:5: error: event not written: no time [missing]\n",
        filled.findings);
}

TEST(ImportCsv, BulletinMagnitudeGroupsTheFirstOrTheTypeAsked) {
    const std::string bulletin =
        "DATA_TYPE EVENT_CATALOGUE\n"
        "EVENTID,TYPE,AUTHOR,DATE,TIME,LAT,LON,DEPTH,AUTHOR,TYPE,MAG,AUTHOR,TYPE,MAG\n"
        "1,ke,ISC,2016-01-02,03:04:05.67,1.0,2.0,3.0,ISC,mb,4.5,NEIC,MW,4.7\n"
        "2,ke,ISC,2016-01-02,03:04:05.67,1.0,2.0,3.0,ISC,mb,4.6,,,\n";
    const imported first = run(reader::csv, bulletin);
    EXPECT_EQ("2.0 1.0 2016 1 2 4.5 3.0 3 4 05.67\n2.0 1.0 2016 1 2 4.6 3.0 3 4 05.67\n", first.lines);
    // The choice is told once, at the header's line, and not again for each event.
    EXPECT_EQ("in:2: warning: 2 magnitude columns: the first (column 11) taken for every event [choice]\n",
              first.findings);

    import_setup by_type;
    // The list is in order of preference and ignores case: "mw" finds MW 4.7 in the first event
    // though mb comes earlier in the row. The second event has no MW and falls back to mb 4.6.
    by_type.magnitude_types = {"mw", "mb"};
    const imported typed = run(reader::csv, bulletin, by_type);
    EXPECT_EQ("2.0 1.0 2016 1 2 4.7 3.0 3 4 05.67\n2.0 1.0 2016 1 2 4.6 3.0 3 4 05.67\n", typed.lines);
    EXPECT_EQ("", typed.findings);

    // A type that no event has refuses the events; it does not fall back to the first magnitude.
    by_type.magnitude_types = {"ML"};
    const imported none = run(reader::csv, bulletin, by_type);
    EXPECT_EQ("", none.lines);
    EXPECT_EQ(2U, none.not_written);
}

TEST(ImportCsv, TroubleWhenNoLineNamesTheColumns) {
    const imported r = run(reader::csv, "a,b,c\n1,2,3\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("no line names the columns (a time or date, latitude and longitude)", r.trouble);
}

TEST(ImportCsv, ARecordLongerThanTheBufferIsToldAndTheNextOneRead) {
    import_setup small;
    // The header and the second row fit in 256 bytes, the row with 1000 letters does not.
    small.limit = 256;
    const imported r = run(reader::csv,
                           service_header + "2016-01-02T03:04:05Z,1,2,3,4,ml,\"" + std::string(1000, 'x') + "\"\n" +
                               "2016-01-02T03:04:05Z,5,6,7,8,ml,x\n",
                           small);
    // The reader drops the long record up to its end and finds the next row whole; the values 5 to
    // 8 show which row was written.
    EXPECT_EQ("6 5 2016 1 2 8 7 3 4 05\n", r.lines);
    EXPECT_EQ("in:2: error: no event written: a line longer than the input buffer [not-an-event]\n", r.findings);
}

TEST(ImportFdsnText, PipeSeparatedWithItsCommentHeader) {
    const imported r = run(reader::fdsn_text,
                           "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|ContributorID|"
                           "MagType|Magnitude|MagAuthor|EventLocationName\n"
                           "id1|2016-12-31T23:59:59.999|-33.9|116.5|0|us|us|us|id1|mb|4.0|us|Perth, \"WA\"\n");
    // A carry moves the whole date, here into the next year, and the second is written anew as
    // 0.00; without a carry the source's own text is copied.
    EXPECT_EQ("116.5 -33.9 2017 1 1 4.0 0 0 0 0.00\n", r.lines);
    EXPECT_EQ(
        "in:2: warning: second 59.999 is 60.00 or more at two decimals: carried into the next minute, "
        "written as 2017-01-01 00:00:00.00 [carry]\n",
        r.findings);
}

TEST(ImportColumns, BlanksOrCommasAndAHeaderBeforeTheFirstEvent) {
    import_setup s;
    // The decimal year gives only its whole part, cut and not rounded: 2016.9999999 stays 2016,
    // with month and day from their own columns.
    s.layout = "latitude=1,longitude=2,decimal_year=3,month=4,day=5,hour=6,minute=7,second=8,depth=9,magnitude=10";
    const imported r = run(reader::columns,
                           "lat lon year month day hour minute second depth mag\n"
                           "1 2 2016.9999999 12 31 23 59 58 5 6\n"
                           "1,2,2016.5,12,31,23,59,58,5,6\n"
                           "x 2 2016 12 31 23 59 58 5 6\n",
                           s);
    EXPECT_EQ("2 1 2016 12 31 6 5 23 59 58\n2 1 2016 12 31 6 5 23 59 58\n", r.lines);
    // The same fault is judged by its place: before the first event a latitude that is no number
    // marks a header, after one it makes the row an error.
    EXPECT_EQ(
        "catconv-import: in: line 1: a header (its latitude is no number), skipped\n"
        "in:4: error: event not written: latitude 'x' is not a number [invalid]\n",
        r.findings);
}

TEST(ImportColumns, TwoDigitYearsNeedACentury) {
    import_setup s;
    s.layout = "year=1,month=2,day=3,hour=4,minute=5,second=6,latitude=7,longitude=8,depth=9,magnitude=10";
    const std::string rows = "49 1 1 0 0 0 1 2 3 4\n50 1 1 0 0 0 1 2 3 4\n";
    const imported refused = run(reader::columns, rows, s);
    EXPECT_EQ("", refused.lines);
    EXPECT_EQ(
        "in:1: error: event not written: the year 49 has two digits (give its century with --century) "
        "[two-digit-year]\n"
        "in:2: error: event not written: the year 50 has two digits (give its century with --century) "
        "[two-digit-year]\n",
        refused.findings);
    // Two-digit years below the pivot belong to 20xx, the others to 19xx: with 50, 49 becomes 2049
    // and 50 becomes 1950.
    s.build.century_pivot = 50;
    const imported given = run(reader::columns, rows, s);
    EXPECT_EQ("2 1 2049 1 1 4 3 0 0 0\n2 1 1950 1 1 4 3 0 0 0\n", given.lines);
}

TEST(ImportFixed, TouchingNegativesAndBlankFields) {
    import_setup s;
    s.layout =
        "(I4,2I2,1X,2I2,F4.2,F8.4,F9.4,F5.1,F3.1):year,month,day,hour,minute,second,latitude,longitude,depth,"
        "magnitude";
    // In the first row no blank parts the fields, so only the widths do. Digits without a point
    // take the implied decimals: 5999 in F4.2 is 59.99 and -10 in F3.1 is -1.0. The second row has
    // its points written out and ends in a carriage return.
    const imported r = run(reader::fixed,
                           "20160229 23595999-33.9000-116.5000-10.0-10\n"
                           "20160229 235959.9 33.9000 116.5000  1.0   \r\n",
                           s);
    EXPECT_EQ("-116.5000 -33.9000 2016 2 29 -1.0 -10.0 23 59 59.99\n", r.lines);
    // A blank magnitude counts as missing, where a Fortran formatted read would give zero.
    EXPECT_EQ("in:2: error: event not written: no magnitude [missing]\n", r.findings);
}

const std::string quakeml_head =
    "<?xml version=\"1.0\"?>\n"
    "<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\" xmlns=\"http://quakeml.org/xmlns/bed/1.2\">\n"
    "<eventParameters publicID=\"p\">\n";
const std::string quakeml_tail = "</eventParameters>\n</q:quakeml>\n";

// The place is the same for every origin, so tests tell origins apart by time and depth. The depth
// is in metres.
std::string origin(const std::string& id, const std::string& time, const std::string& depth) {
    return "<origin publicID=\"" + id + "\"><time><value>" + time + "</value></time><latitude><value>1</value>" +
           "</latitude><longitude><value>2</value></longitude><depth><value>" + depth + "</value></depth></origin>\n";
}

std::string magnitude(const std::string& id, const std::string& value, const std::string& type) {
    return "<magnitude publicID=\"" + id + "\"><mag><value>" + value + "</value></mag><type>" + type +
           "</type></magnitude>\n";
}

TEST(ImportQuakeml, ThePreferredOriginAndMagnitudeWhereverListed) {
    const std::string event = "<event publicID=\"e\">\n" + origin("o1", "2016-01-01T00:00:00Z", "1000") +
                              origin("o2", "2016-01-02T00:00:00Z", "2500") + magnitude("m1", "3.0", "ML") +
                              magnitude("m2", "3.5", "Mw") +
                              "<preferredOriginID>o2</preferredOriginID>"
                              "<preferredMagnitudeID>m2</preferredMagnitudeID>\n</event>\n";
    const imported r = run(reader::quakeml, quakeml_head + event + quakeml_tail);
    ASSERT_TRUE(r.ok) << r.trouble;
    // Both second entries win because the ids name them, although the ids come after the entries;
    // the reader can settle the choice only once the event is complete. The depth of 2500 m is
    // written as 2.500 km.
    EXPECT_EQ("2 1 2016 1 2 3.5 2.500 0 0 00\n", r.lines);
    EXPECT_EQ("", r.findings);

    import_setup ml;
    // A type asked for goes before the event's preferred magnitude: ML 3.0 is taken although the
    // event names m2.
    ml.magnitude_types = {"ml"};
    EXPECT_EQ("2 1 2016 1 2 3.0 2.500 0 0 00\n", run(reader::quakeml, quakeml_head + event + quakeml_tail, ml).lines);
    // No magnitude here is mb, so the second type in the list decides.
    ml.magnitude_types = {"mb", "Mw"};
    EXPECT_EQ("2 1 2016 1 2 3.5 2.500 0 0 00\n", run(reader::quakeml, quakeml_head + event + quakeml_tail, ml).lines);
}

TEST(ImportQuakeml, WithoutPreferencesTheFirstIsTakenAndTold) {
    const std::string event = "<event publicID=\"e\">\n" + origin("o1", "2016-01-01T00:00:00Z", "1000") +
                              origin("o2", "2016-01-02T00:00:00Z", "2500") + magnitude("m1", "3.0", "ML") +
                              magnitude("m2", "3.5", "Mw") + "</event>\n";
    const imported r = run(reader::quakeml, quakeml_head + event + quakeml_tail);
    EXPECT_EQ("2 1 2016 1 1 3.0 1.000 0 0 00\n", r.lines);
    // Both choices are told at the line where the event starts, not at that of the origin or
    // magnitude taken.
    EXPECT_EQ(
        "in:4: warning: no preferred origin: the first of 2 taken [choice]\n"
        "in:4: warning: no preferred magnitude: the first of 2 taken [choice]\n",
        r.findings);
}

TEST(ImportQuakeml, RefusesEntitiesAndMalformedDocuments) {
    const imported laughs =
        run(reader::quakeml,
            "<?xml version=\"1.0\"?>\n<!DOCTYPE q [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>\n"
            "<q>&b;</q>\n");
    EXPECT_FALSE(laughs.ok);
    EXPECT_EQ("line 2: the document has a document type declaration (refused)", laughs.trouble);

    // This one declares no entity itself and only points to an outside file; the declaration alone
    // is enough to refuse it.
    const imported external = run(reader::quakeml,
                                  "<?xml version=\"1.0\"?>\n<!DOCTYPE q SYSTEM \"http://x/y.dtd\">\n"
                                  "<q>&ext;</q>\n");
    EXPECT_FALSE(external.ok);
    EXPECT_EQ("line 2: the document has a document type declaration (refused)", external.trouble);

    const std::string event =
        "<event publicID=\"e\">" + origin("o", "2016-01-01T00:00:00Z", "1") + magnitude("m", "1", "ML") + "</event>\n";
    // The text ends inside a second event that was just opened.
    const imported cut = run(reader::quakeml, quakeml_head + event + "<event>");
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ("2 1 2016 1 1 1 0.001 0 0 00\n", cut.lines);  // the events before the fault
    // Only the start of the message is compared, not the wording after it.
    EXPECT_NE(std::string::npos, cut.trouble.find("XML: "));
}

TEST(ImportQuakeml, MemoryStaysBoundedOnHugeTokensAndTexts) {
    // A single start tag of 3 MiB, three times the limit named in the message.
    const imported huge_tag =
        run(reader::quakeml, quakeml_head + "<event a=\"" + std::string(3U << 20, 'x') + "\"/>" + quakeml_tail);
    EXPECT_FALSE(huge_tag.ok);
    EXPECT_EQ("line 4: an XML token of more than 1 MiB (refused)", huge_tag.trouble);

    const std::string event = "<event publicID=\"e\">" + origin("o", "2016-01-01T00:00:00Z", std::string(600, '1')) +
                              magnitude("m", "1", "ML") + "</event>\n";
    const imported long_text = run(reader::quakeml, quakeml_head + event + quakeml_tail);
    // A value over the limit costs only its own event, unlike the huge tag above, which stops the
    // whole source. The 600 digits stand in the depth.
    EXPECT_TRUE(long_text.ok);
    EXPECT_EQ("in:4: error: no event written: a value of more than 512 bytes [not-an-event]\n", long_text.findings);
}

}  // namespace
}  // namespace catconv::import
