// catconv-check --report, end to end: the page of the sample faulty catalogue rendered by a real
// browser (headless Chromium), the counts it draws against the JSON summary of the same run,
// text from the input escaped, and no page, whole or partial, where it cannot be written.
#include "process_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace catconv::test {
namespace {

// The browser: Debian's chromium-headless-shell, or chromium, on PATH. In CI, which installs it,
// a missing browser fails the test; elsewhere it is skipped.
std::string browser() {
    for (const char* name : {"chromium-headless-shell", "chromium"}) {
        if (std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0) return name;
    }
    return "";
}

// Runs the browser on `page` with `what` (--screenshot=FILE, --dump-dom, --print-to-pdf=FILE) and
// `flags`, in a fresh profile; standard output to `out`, what it says on standard error to `log`.
int browse(const std::string& program, const temp_dir& dir, const std::string& page, const std::string& what,
           const std::string& flags, const std::string& out, const std::string& log) {
    static int profiles = 0;
    // As root Chromium runs only without its sandbox; a user keeps it.
    const std::string command = program + (running_as_root() ? " --no-sandbox" : "") +
                                " --headless --disable-gpu --disable-background-networking --disable-component-update"
                                " --disable-sync --no-first-run --hide-scrollbars --user-data-dir=" +
                                dir.file("profile" + std::to_string(++profiles)) + " " + flags +
                                " --enable-logging=stderr --v=0 " + what + " file://" + page + " >" + out + " 2>" + log;
    return std::system(("timeout 120 " + command).c_str());
}

// The page's sections, each a heading, its chart and its numbers.
const std::vector<std::string> chart_sections = {"s-map", "s-depth", "s-section", "s-time", "s-magnitude", "s-hours"};

TEST(CheckPage, SampleCatalogueRendersInABrowser) {
    const std::string program = browser();
    if (program.empty()) {
        if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
            FAIL() << "chromium-headless-shell is not installed";
        }
        GTEST_SKIP() << "chromium-headless-shell (Debian) is not installed";
    }
    temp_dir dir;
    fs::copy_file(fs::path(CATCONV_EXAMPLES_DIR) / "faulty-catalogue.txt", dir.file("faulty-catalogue.txt"));
    const checked r = run_check(dir, {.args = {"--report=page.html", "faulty-catalogue.txt"}});
    ASSERT_EQ(1, r.o.exit_code) << r.o.error_text;
    const std::string page = read_file(dir.file("page.html")).value_or("");
    const auto size = [&](const std::string& name) {
        return fs::exists(dir.file(name)) ? fs::file_size(dir.file(name)) : 0;
    };
    // No console message: no script error, no file or address it failed to fetch.
    const auto quiet = [&](const std::string& log) {
        const std::string text = read_file(dir.file(log)).value_or("");
        EXPECT_EQ(std::string::npos, text.find("CONSOLE")) << log << ": " << text;
        EXPECT_EQ(std::string::npos, text.find("net::ERR")) << log << ": " << text;
    };
    // The DOM as the browser built it: every chart, and nothing that runs.
    ASSERT_EQ(0,
              browse(program, dir, dir.file("page.html"), "--dump-dom", "", dir.file("dom.html"), dir.file("dom.log")));
    const std::string dom = read_file(dir.file("dom.html")).value_or("");
    const std::regex chart("<svg class=\"chart\"");
    EXPECT_EQ(chart_sections.size(), static_cast<std::size_t>(std::distance(
                                         std::sregex_iterator(dom.begin(), dom.end(), chart), std::sregex_iterator())));
    EXPECT_EQ(std::string::npos, dom.find("<script"));
    quiet("dom.log");
    // Each chart alone, at a desktop's width and a phone's, in light and in forced dark mode:
    // a page showing only that section, against one showing nothing. A chart drawn compresses
    // far worse than a blank page.
    write_file(dir.file("blank.html"), "<!DOCTYPE html><html><body></body></html>\n");
    for (const std::string width : {"1280", "390"}) {
        for (const std::string mode : {"", "--force-dark-mode --blink-settings=forceDarkModeEnabled=true"}) {
            const std::string flags = "--window-size=" + width + ",1400 " + mode;
            const std::string blank = "blank-" + width + (mode.empty() ? "" : "-dark") + ".png";
            ASSERT_EQ(0, browse(program, dir, dir.file("blank.html"), "--screenshot=" + dir.file(blank), flags,
                                "/dev/null", dir.file("blank.log")));
            ASSERT_GT(size(blank), 0U);
            for (const std::string& id : chart_sections) {
                SCOPED_TRACE(id + " at " + width + (mode.empty() ? "" : ", dark"));
                std::string alone = page;
                alone.insert(alone.find("</style>"), "body > :not(#" + id + ") { display: none; }\n");
                write_file(dir.file(id + ".html"), alone);
                const std::string png = id + "-" + width + (mode.empty() ? "" : "-dark") + ".png";
                ASSERT_EQ(0, browse(program, dir, dir.file(id + ".html"), "--screenshot=" + dir.file(png), flags,
                                    "/dev/null", dir.file(id + ".log")));
                EXPECT_GT(size(png), 3 * size(blank));
                quiet(id + ".log");
            }
        }
    }
    // Printed: a PDF of several pages, without a message.
    ASSERT_EQ(0, browse(program, dir, dir.file("page.html"), "--print-to-pdf=" + dir.file("page.pdf"),
                        "--no-pdf-header-footer", "/dev/null", dir.file("pdf.log")));
    const std::string pdf = read_file(dir.file("page.pdf")).value_or("");
    EXPECT_EQ(0U, pdf.rfind("%PDF", 0));
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(pdf, pages, std::regex("/Count ([0-9]+)")));
    EXPECT_GE(std::stoi(pages[1].str()), 3);
    quiet("pdf.log");
}

// The numbers of `attribute="N"` in `text`, in order.
std::vector<long long> numbers(const std::string& text, const std::string& attribute) {
    std::vector<long long> out;
    const std::regex re(attribute + "=\"([0-9]+)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        out.push_back(std::stoll((*it)[1].str()));
    }
    return out;
}

long long sum(const std::vector<long long>& v) {
    long long s = 0;
    for (long long n : v) s += n;
    return s;
}

// What the page draws adds up to what the JSON summary of the same run counts.
TEST(CheckPage, DrawsTheCountsOfTheSummary) {
    std::mt19937_64 rng(21);
    std::string catalogue = "lon lat year month day mag depth hour minute second\n";
    for (int i = 0; i < 3000; ++i) {
        switch (rng() % 8) {
        case 0: catalogue += "1 2 3 4 5\n6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10 1 2 3 4 5 6 7 8 9 10\n"; break;
        case 1: catalogue += "1 2 x\n"; break;
        case 2: catalogue += "-116.5 33.9 2009.5 7 14 3.2 10.5 5 30 12.34 ID\n"; break;
        case 3: catalogue += "1 2 3 4 5 1e7 7 8 9 10\n"; break;
        default: catalogue += random_event_line(rng); break;
        }
    }
    temp_dir dir;
    write_file(dir.file("fort.10"), catalogue);
    const checked r = run_check(dir, {.args = {"--json", "--report=page.html"}});
    EXPECT_EQ(1, r.o.exit_code);
    const std::string page = read_file(dir.file("page.html")).value_or("");
    ASSERT_FALSE(page.empty());
    const std::string json = r.report.substr(r.report.rfind("{\"file\""));
    const auto counted = [&](const std::string& key) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(json, m, std::regex("\"" + key + "\":([0-9]+)"))) << key;
        return std::stoll(m[1].str());
    };
    // The summary table.
    for (const char* key : {"lines", "converted", "lost", "skipped", "merged", "changed", "headers"}) {
        SCOPED_TRACE(key);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(page, m, std::regex("data-key=\"" + std::string(key) + "\">([0-9,]+)<")));
        std::string n = m[1].str();
        n.erase(std::remove(n.begin(), n.end(), ','), n.end());
        EXPECT_EQ(counted(key), std::stoll(n));
    }
    // Each chart accounts for every converted event: drawn, or told apart (undated, far apart
    // from the rest, asterisks, inf, no hour, off the map).
    const auto chart_of = [&](const std::string& id) {
        const std::string from = page.substr(page.find("<svg class=\"chart\" id=\"" + id + "\""));
        return from.substr(0, from.find("</svg>"));
    };
    const auto first = [](const std::string& text, const std::string& attribute) {
        return numbers(text.substr(0, text.find('>')), attribute).at(0);
    };
    const std::string time = chart_of("time");
    const std::string bars = time.substr(time.find('>'));  // the bins, after the totals
    EXPECT_EQ(counted("converted"),
              sum(numbers(bars, "data-converted")) + first(time, "data-undated") + first(time, "data-outside"));
    EXPECT_EQ(first(time, "data-converted"), sum(numbers(bars, "data-converted")));
    EXPECT_EQ(counted("changed"), sum(numbers(bars, "data-changed")));
    const std::string magnitudes = chart_of("magnitude");
    EXPECT_EQ(counted("converted"), sum(numbers(magnitudes.substr(magnitudes.find('>')), "data-count")) +
                                        first(magnitudes, "data-asterisks") + first(magnitudes, "data-infinite") +
                                        first(magnitudes, "data-outside"));
    EXPECT_GT(first(magnitudes, "data-asterisks"), 0);
    const std::string depths = chart_of("depth");
    EXPECT_EQ(counted("converted"), sum(numbers(depths.substr(depths.find('>')), "data-count")) +
                                        first(depths, "data-asterisks") + first(depths, "data-infinite") +
                                        first(depths, "data-outside"));
    const std::string hours = chart_of("hours");
    EXPECT_EQ(counted("converted"),
              sum(numbers(hours.substr(hours.find('>')), "data-count")) + first(hours, "data-no-hour"));
    // The map: the even sample and the bounded marks.
    const std::string map = chart_of("map");
    EXPECT_EQ(counted("converted"), first(map, "data-events"));
    EXPECT_EQ(counted("converted"), first(map, "data-placed") + first(map, "data-off-map"));
    EXPECT_EQ(std::min<long long>(5000, counted("converted")), first(map, "data-sampled"));
    EXPECT_GT(first(map, "data-losing-marks"), 0);
    // The findings by code.
    const std::string codes = page.substr(page.find("<table id=\"codes\""));
    for (const char* code : {"spanning", "skipped", "trailing-text", "asterisks", "decimal-year", "header"}) {
        SCOPED_TRACE(code);
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(codes, m, std::regex("data-code=\"" + std::string(code) + "\" data-count=\"([0-9]+)\"")));
        EXPECT_EQ(counted(code), std::stoll(m[1].str()));
    }
}

// Text from the input, a file name or a line quoted, is escaped; bytes that are no UTF-8 become
// U+FFFD.
TEST(CheckPage, EscapesTextFromTheInput) {
    temp_dir dir;
    const std::string name = "<b>&\xff.txt";
    write_file(dir.file(name), "1 2 3 4 5 6 7 8 9 10 <script>alert(1)</script>\n");
    const checked r = run_check(dir, {.args = {"--report=page.html", name}});
    EXPECT_EQ(1, r.o.exit_code);
    const std::string page = read_file(dir.file("page.html")).value_or("");
    EXPECT_EQ(std::string::npos, page.find("<script>"));
    EXPECT_EQ(std::string::npos, page.find("<b>"));
    EXPECT_NE(std::string::npos, page.find("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_NE(std::string::npos, page.find("&lt;b&gt;&amp;\xEF\xBF\xBD.txt"));
}

// A page that cannot be written is an error with status 2, and no page, whole or partial, nor a
// temporary file, is left.
TEST(CheckPage, NoPageWhereItCannotBeWritten) {
    {
        temp_dir dir;
        write_file(dir.file("fort.10"), records_1_to_10(2));
        const checked r = run_check(dir, {.args = {"--report=missing/page.html"}});
        EXPECT_EQ(2, r.o.exit_code);
        EXPECT_EQ("catconv-check: missing/page.html: No such file or directory\n", r.o.error_text);
    }
    {
        temp_dir dir;
        fs::permissions(dir.path(), fs::perms::all);
        write_file(dir.file("fort.10"), records_1_to_10(2));
        fs::create_directory(dir.file("locked"));
        fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
        const checked r = run_check(dir, {.drop_privileges = true, .args = {"--report=locked/page.html"}});
        EXPECT_EQ(2, r.o.exit_code);
        EXPECT_EQ("catconv-check: locked/page.html: Permission denied\n", r.o.error_text);
        EXPECT_TRUE(fs::is_empty(dir.file("locked")));
    }
    if (std::system("command -v unshare >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare (util-linux) is not installed";
    // A page larger than the 64 KiB tmpfs it goes to, in a private mount namespace.
    temp_dir dir;
    std::mt19937_64 rng(5);
    std::string catalogue;
    for (int i = 0; i < 20000; ++i) catalogue += random_event_line(rng);
    write_file(dir.file("fort.10"), catalogue);
    fs::create_directory(dir.file("disk"));
    const std::string script =
        "\"$1\" -q --report=disk/page.html fort.10\n"
        "status=$?\n"
        "ls -A disk > listing\n"
        "exit $status\n";
    run_options options{.program = "catconv-check"};
    on_a_small_disk(options, script);
    const outcome o = run_catconv(dir, options);
    if (o.exit_code == 125) GTEST_SKIP() << "no private tmpfs here: " << o.error_text;
    EXPECT_EQ(2, o.exit_code);
    EXPECT_EQ("catconv-check: disk/page.html: No space left on device\n", o.error_text);
    EXPECT_EQ(std::optional<std::string>(""), read_file(dir.file("listing"))) << "a page or a temporary file is left";
}

// A hostile catalogue through the program: every year an I4 prints, in every month, magnitudes and
// depths over their whole fields, longitudes past 180 degrees, events off the map. The page stays
// under 5 MiB and the check's peak memory under 16 MiB: bins and marks are bounded.
TEST(CheckPage, HostileCatalogueKeepsPageAndMemoryBounded) {
    std::string catalogue;
    std::mt19937_64 rng(13);
    int k = 0;
    for (int year = -999; year <= 9999; ++year) {
        for (int month = 1; month <= 12; ++month, ++k) {
            char line[160];
            std::snprintf(line, sizeof line, "%.4f %.4f %d.5 %d %d %.1f %.2f %d %d 1.5%s\n",
                          static_cast<double>(static_cast<int>(rng() % 7200000) - 3600000) / 1e4,
                          static_cast<double>(static_cast<int>(rng() % 2000000) - 1000000) / 1e4, year, month,
                          1 + k % 28, -99.9 + static_cast<double>(k % 11000) / 10,
                          -999.99 + static_cast<double>((k * 7) % 1100000) / 100, k % 24, k % 60,
                          k % 5 == 0 ? " ID" : "");
            catalogue += line;
        }
    }
    temp_dir dir;
    write_file(dir.file("hostile.txt"), catalogue);
    // A child's peak counts the test's own size when it was forked: the check without the page,
    // run the same way, is the baseline; where that is small, the bound is the whole 16 MiB.
    const outcome quiet = run_catconv(dir, {.program = "catconv-check", .args = {"-q", "hostile.txt"}});
    const outcome o =
        run_catconv(dir, {.program = "catconv-check", .args = {"-q", "--report=page.html", "hostile.txt"}});
    EXPECT_EQ(1, o.exit_code) << o.error_text;
    ASSERT_TRUE(fs::exists(dir.file("page.html")));
    EXPECT_LE(fs::file_size(dir.file("page.html")), 5U << 20);
#if !defined(CATCONV_SANITIZED)
    EXPECT_LE(o.max_rss_kib, std::max(quiet.max_rss_kib, 4L * 1024) + 12 * 1024) << "baseline " << quiet.max_rss_kib;
#endif
}

}  // namespace
}  // namespace catconv::test
