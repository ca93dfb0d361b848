// The run driver end to end: argument conversion, usage, the existence test, standard streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main/args.h"
#include "support/run_tool.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

const char kDecodeFailed[] = "Decoding gzip failed: ";

// The missing-file line around `shown`, the path as the line must show it (escapes written out).
std::string missing_line(const std::string& shown) { return "File \"" + shown + "\" does not exist!\n"; }

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Standard error holds a message beginning with `prefix`, or nothing at all when `prefix` is empty.
::testing::AssertionResult err_matches(const std::string& err, const std::string& prefix) {
  bool ok = prefix.empty() ? err.empty() : starts_with(err, prefix);
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "stderr \"" << err << "\" expected to "
                                       << (prefix.empty() ? "be empty" : "start with \"" + prefix + "\"");
}

// A fresh temporary directory (searchable by everyone, so that an unprivileged run can reach into it)
// holding a regular file, a subdirectory and a few symbolic links. Removed afterwards.
class DriverFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwreport-driver-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    write_file("file", "not an image");
    fs::create_directory(root_ + "/dir");
    fs::create_symlink(root_ + "/nowhere", root_ + "/dangling");
    fs::create_symlink(root_ + "/dir", root_ + "/dir-link");
    fs::create_symlink(root_ + "/loop", root_ + "/loop");
  }

  void TearDown() override {
    // Give back the search permission a test took away, so that removal works without root too.
    chmod(path("locked").c_str(), 0755);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void write_file(const std::string& name, const std::string& content, mode_t mode = 0644) {
    std::string path = root_ + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);  // not narrowed by the umask
  }

  std::string path(const std::string& name) const { return root_ + "/" + name; }

  std::string root_;
};

TEST(Driver, UsageLineForAnyCountButTwo) {
  struct Case {
    std::vector<std::string> argv;
    std::string expected;
  };
  const Case cases[] = {
      {{"fwreport"}, "Usage: fwreport <image>\n"},
      {{"fwreport", "a", "b"}, "Usage: fwreport <image>\n"},
      {{"fwreport", "/", "x", "y"}, "Usage: fwreport <image>\n"},  // an existing first path changes nothing
      {{""}, "Usage:  <image>\n"},
      {{"", "a", "b"}, "Usage:  <image>\n"},
      // The program name is written byte for byte: no escaping, its directory part kept.
      {{"/opt/my tools/fw \"x\" 'y'\\"}, "Usage: /opt/my tools/fw \"x\" 'y'\\ <image>\n"},
      {{"./\u00e9\tname\u00a0"}, "Usage: ./\u00e9\tname\u00a0 <image>\n"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.argv = c.argv;
    RunResult r = run_fwreport(options);
    EXPECT_EQ(r.status, 0) << c.expected;
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Driver, NonUtf8EntryInAnyPositionIsFatalBeforeTheCount) {
  struct Case {
    std::vector<std::string> argv;
    std::string shown;  // how the message names and shows the entry
  };
  const Case cases[] = {
      {{"fw\xff"}, "the program name is not valid UTF-8: \"fw\\xff\""},
      {{"fw\xc3", "a"}, "the program name is not valid UTF-8: \"fw\\xc3\""},
      {{"fwreport", "ab\xff"}, "argument 1 is not valid UTF-8: \"ab\\xff\""},
      {{"fwreport", "a", "\xed\xa0\x80"}, "argument 2 is not valid UTF-8: \"\\xed\\xa0\\x80\""},
      {{"fwreport", "/", "x", "'\xc0\xaf"}, "argument 3 is not valid UTF-8: \"\\'\\xc0\\xaf\""},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.argv = c.argv;
    RunResult r = run_fwreport(options);
    EXPECT_EQ(r.status, 101) << c.shown;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(starts_with(r.err, "Reading the command line failed: ")) << r.err;
    EXPECT_NE(r.err.find(c.shown + "\n"), std::string::npos) << r.err;
  }
}

// An empty list cannot be answered with a usage line (it has no program name); it is an error, and
// the list is not read at all.
TEST(Driver, EmptyArgumentListIsAnError) {
  Result<std::vector<std::string>> args = utf8_args(0, nullptr);
  ASSERT_FALSE(args.ok());
  EXPECT_EQ(args.error().kind, ErrorKind::invalid_input);
}

TEST_F(DriverFiles, MissingPathsGiveTheMissingFileLine) {
  const std::string too_long(300, 'n');
  struct Case {
    std::string path;
    std::string shown;  // the directory's own path (made by mkdtemp) needs no escaping
  };
  const Case cases[] = {
      {path("absent"), root_ + "/absent"},
      {"", ""},
      {"-help", "-help"},
      {path("dangling"), root_ + "/dangling"},                    // symbolic links are followed
      {path("file/below-a-file"), root_ + "/file/below-a-file"},  // a component that is not a directory
      {path("loop"), root_ + "/loop"},                            // too many levels of links
      {path(too_long), root_ + "/" + too_long},                   // a name that is too long
      // Short escapes keep the line one line.
      {path("a\"b'c\\d\te\nf\rg"), root_ + "/a\\\"b\\'c\\\\d\\te\\nf\\rg"},
      // Combining, separator, format, control and private-use characters as \u{hex}; the emoji stays.
      {path("\u00e9-e\u0301-\u00a0-\u00ad-\u200b-\x7f-\ue000-\U0001F600"),
       root_ + "/\u00e9-e\\u{301}-\\u{a0}-\\u{ad}-\\u{200b}-\\u{7f}-\\u{e000}-\U0001F600"},
  };
  for (const Case& c : cases) {
    RunResult r = run_fwreport({c.path});
    EXPECT_EQ(r.status, 0) << c.path;
    EXPECT_EQ(r.out, missing_line(c.shown));
    EXPECT_EQ(r.err, "");
  }
  // A relative name is shown as given, escaped the same way.
  EXPECT_EQ(run_fwreport({"-\u00e9-e\u0301-\u00a0-\"'\\\t"}).out,
            "File \"-\u00e9-e\\u{301}-\\u{a0}-\\\"\\'\\\\\\t\" does not exist!\n");
}

TEST_F(DriverFiles, AnythingThatCanBeQueriedGoesOnToLoading) {
  const std::vector<std::string> paths = {path("dir"), path("dir-link"), path("file"), "/dev/null"};
  for (const std::string& p : paths) {
    RunResult r = run_fwreport({p});
    EXPECT_EQ(r.status, 101) << p;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(starts_with(r.err, kDecodeFailed)) << p << ": " << r.err;
  }
}

// Permissions are tested as an unprivileged user: root passes every permission check.
TEST_F(DriverFiles, PermissionsDecideBetweenMissingAndUnopenable) {
  const int unprivileged = geteuid() == 0 ? 65534 : -1;
  fs::create_directory(path("locked"));
  write_file("locked/image.gz", "x");
  ASSERT_EQ(chmod(path("locked").c_str(), 0600), 0);  // no search permission for anyone
  write_file("unreadable.gz", "x", 0000);

  struct Case {
    std::string path;
    int status;
    std::string out;
    std::string err_prefix;
  };
  const Case cases[] = {
      {path("file"), 101, "", kDecodeFailed},  // control: the unprivileged user reaches the directory
      {path("locked/image.gz"), 0, missing_line(root_ + "/locked/image.gz"), ""},
      {path("unreadable.gz"), 101, "", "Opening file failed: "},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.argv = {"fwreport", c.path};
    options.run_as_id = unprivileged;
    RunResult r = run_fwreport(options);
    if (r.status == 127) GTEST_SKIP() << "the binary cannot be executed as uid " << unprivileged;
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(err_matches(r.err, c.err_prefix)) << c.path;
  }
}

// The environment that makes write(2) on the descriptors `fds` (digits) take no bytes.
std::vector<std::string> zero_writes(const std::string& fds) {
  return {std::string("LD_PRELOAD=") + FWREPORT_ZERO_WRITE_LIB, "FWREPORT_ZERO_WRITE_FDS=" + fds};
}

TEST(Driver, StandardStreams) {
  struct Case {
    const char* name;
    RunOptions options;
    int status;
    std::string err_prefix;  // empty: nothing on standard error
  };
  auto with = [](std::vector<std::string> argv, auto adjust) {
    RunOptions o;
    o.argv = std::move(argv);
    adjust(o);
    return o;
  };
  const std::string write_failed = "failed printing to stdout: ";
  const Case cases[] = {
      // Closed at start: reopened on the null device, so the lines go nowhere and the run succeeds.
      {"stdout closed, usage", with({"fwreport"}, [](RunOptions& o) { o.close_stdout = true; }), 0, ""},
      {"stdout closed, missing file",
       with({"fwreport", "/nonexistent/x"}, [](RunOptions& o) { o.close_stdout = true; }), 0, ""},
      // A pipe without reader fails the write instead of killing the process.
      {"broken pipe, usage", with({"fwreport"}, [](RunOptions& o) { o.stdout_broken_pipe = true; }), 101,
       write_failed},
      {"broken pipe, missing file",
       with({"fwreport", "/nonexistent/x"}, [](RunOptions& o) { o.stdout_broken_pipe = true; }), 101,
       write_failed},
      {"full device", with({"fwreport"}, [](RunOptions& o) { o.stdout_file = "/dev/full"; }), 101, write_failed},
      // A write that takes no bytes is a failed write, not one to repeat forever.
      {"stdout takes nothing", with({"fwreport"}, [](RunOptions& o) { o.env = zero_writes("1"); }), 101,
       write_failed + "write zero: the output took none of 24 bytes\n"},
      {"stdout and stderr take nothing", with({"fwreport"}, [](RunOptions& o) { o.env = zero_writes("12"); }), 101,
       ""},
  };
  for (const Case& c : cases) {
    RunResult r = run_fwreport(c.options);
    EXPECT_EQ(r.signal, 0) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(err_matches(r.err, c.err_prefix)) << c.name;
  }
}

// With standard error closed a fatal failure still ends with 101; its message goes nowhere.
TEST(Driver, FatalFailureWithStandardErrorClosed) {
  for (bool close_stdout : {false, true}) {
    RunOptions options;
    options.argv = {"fwreport", "\xff"};
    options.close_stderr = true;
    options.close_stdout = close_stdout;
    RunResult r = run_fwreport(options);
    EXPECT_EQ(r.status, 101) << close_stdout;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace fw::test
