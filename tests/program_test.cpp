// The real program, end to end: the table's shape, its streams and its
// exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the built program through the shell and judges it from outside by exit status, both streams
// and elapsed time. run_program sends the streams to files, waits, and returns their content in
// one Result, which the two tests compare with the expected table or error line.
struct Result {
    int status;
    std::string out, err;
    double seconds;
};

// A file that cannot be opened yields an empty string, not an error.
std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the program through the shell with the given redirections of
// standard output; standard error is captured.
Result run_program(const std::string &args, const std::string &out_redirect) {
    // Test name and process id keep runs side by side from sharing files. Calls within one test
    // reuse the names, and the shell's > empties the file each time.
    std::string base = testing::TempDir() + "talvoren-" +
                       testing::UnitTest::GetInstance()->current_test_info()->name() +
                       "-" + std::to_string(getpid());
    std::string out = base + ".out", err = base + ".err";
    std::string cmd = std::string(TALVOREN_BIN) + " " + args + " " +
                      (out_redirect.empty() ? ">" + out : out_redirect) +
                      " 2>" + err;
    auto t0 = std::chrono::steady_clock::now();
    int raw = std::system(cmd.c_str());
    double seconds = std::chrono::duration<double>(
                         std::chrono::steady_clock::now() - t0)
                         .count();
    // system returns a wait status that has to be decoded; -1 stands for a program that did not
    // exit by itself, such as one ended by a signal.
    int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return {status, out_redirect.empty() ? slurp(out) : "", slurp(err),
            seconds};
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

TEST(Program, PrintsTheWholeTableAndIgnoresArguments) {
    Result r = run_program("--help -x 42", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    // Checked on the raw text, because getline drops the newline and lines_of could not show a
    // missing one.
    EXPECT_EQ(r.out.back(), '\n');
    std::vector<std::string> lines = lines_of(r.out);
    // Three heading lines and fourteen rows.
    ASSERT_EQ(lines.size(), 17u) << r.out;
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("Clock frequency is approx\\. [0-9]+\\.[0-9] MHz")))
        << lines[0];
    EXPECT_EQ(lines[1], "Memory talvoren (MB/sec)");
    EXPECT_EQ(lines[2],
              "\ts1\ts2\ts3\ts4\ts5\ts6\ts7\ts8\ts9\ts10\ts11\ts12\ts13\ts14"
              "\ts15\t");
    const char *labels[] = {"128m", "64m",   "32m",  "16m",  "8m",
                            "4m",   "2m",    "1024k", "512k", "256k",
                            "128k", "64k",   "32k",  "16k"};
    // Fifteen cells, each a whole number above zero closed by a tab, the last one included.
    std::regex row("([0-9]+[km])\t(?:[1-9][0-9]*\t){15}");
    for (int i = 0; i < 14; ++i) {
        std::smatch m;
        const std::string &line = lines[3 + i];
        ASSERT_TRUE(std::regex_match(line, m, row)) << "row " << i << ": "
                                                    << line;
        EXPECT_EQ(m[1].str(), labels[i]);
    }
}

TEST(Program, FailsAtOnceWhenOutputCannotBeWritten) {
    struct {
        const char *redirect;
        const char *reason;
    } cases[] = {{">/dev/full", "No space left on device"},
                 {">&-", "Bad file descriptor"}};
    // /dev/full opens but refuses every write; >&- starts the program with standard output closed.
    for (const auto &c : cases) {
        Result r = run_program("", c.redirect);
        EXPECT_EQ(r.status, 1) << c.redirect;
        EXPECT_EQ(r.err, std::string("talvoren: cannot write standard "
                                     "output: ") +
                             c.reason + "\n")
            << c.redirect;
        // The time limit shows that the failure comes early, not after a long measurement.
        EXPECT_LT(r.seconds, 10.0) << c.redirect;
    }
}

}  // namespace
