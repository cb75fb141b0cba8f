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

// Renders `page` to `png`; what the browser says on standard error goes to `log`.
int screenshot(const std::string& program, const temp_dir& dir, const std::string& page, const std::string& png,
               const std::string& log) {
    // As root Chromium runs only without its sandbox; a user keeps it.
    const std::string command = program + (running_as_root() ? " --no-sandbox" : "") +
                                " --headless --disable-gpu --disable-background-networking --disable-component-update"
                                " --disable-sync --no-first-run --user-data-dir=" +
                                dir.file("profile") + " --window-size=1000,2200 --enable-logging=stderr --v=0" +
                                " --screenshot=" + png + " file://" + page + " 2>" + log;
    return std::system(("timeout 120 " + command).c_str());
}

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
    write_file(dir.file("blank.html"), "<!DOCTYPE html><html><body></body></html>\n");
    ASSERT_EQ(0, screenshot(program, dir, dir.file("page.html"), dir.file("page.png"), dir.file("page.log")));
    ASSERT_EQ(0, screenshot(program, dir, dir.file("blank.html"), dir.file("blank.png"), dir.file("blank.log")));
    const auto size = [&](const char* name) { return fs::exists(dir.file(name)) ? fs::file_size(dir.file(name)) : 0; };
    ASSERT_GT(size("blank.png"), 0U);
    // A page of tables, a map and charts compresses far worse than a blank one.
    EXPECT_GT(size("page.png"), 3 * size("blank.png"));
    // No console message: no script error, no file or address it failed to fetch.
    const std::string log = read_file(dir.file("page.log")).value_or("");
    EXPECT_EQ(std::string::npos, log.find("CONSOLE")) << log;
    EXPECT_EQ(std::string::npos, log.find("net::ERR")) << log;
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
        case 0: catalogue += "1 2 3 4 5\n6 7 8 9 10\n"; break;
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
    // Events in time: every converted event is in a bar or told as undated.
    const std::string time = page.substr(page.find("<svg id=\"time\""));
    const std::string bins = time.substr(0, time.find("</svg>"));
    const std::string bars = bins.substr(bins.find('>'));  // the bins, after the totals
    EXPECT_EQ(counted("converted"), sum(numbers(bars, "data-converted")) + numbers(bins, "data-undated").at(0));
    EXPECT_EQ(counted("changed"), sum(numbers(bars, "data-changed")));
    // The magnitudes: every converted event is in a bin or prints as asterisks.
    const std::string magnitudes = page.substr(page.find("<svg id=\"magnitude\""));
    EXPECT_EQ(counted("converted"), sum(numbers(magnitudes.substr(0, magnitudes.find("</svg>")), "data-count")) +
                                        numbers(magnitudes, "data-asterisks").at(0));
    EXPECT_GT(numbers(magnitudes, "data-asterisks").at(0), 0);
    // The map: the even sample and the bounded marks.
    const std::string map = page.substr(page.find("<svg id=\"map\""));
    EXPECT_EQ(counted("converted"), numbers(map, "data-events").at(0));
    EXPECT_EQ(std::min<long long>(5000, counted("converted")), numbers(map, "data-sampled").at(0));
    EXPECT_GT(numbers(map, "data-losing-marks").at(0), 0);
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

}  // namespace
}  // namespace catconv::test
