// kestrel-digest -j against the serial run: whatever the number of
// workers, the same bytes on both streams and the same exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli_table.h"
#include "tests/run_program.h"

namespace {

// The files, in the test's working directory: f00 to f59 of assorted
// sizes up to 2 MiB (f07 empty), large (17 MiB), "a: b" (a name holding
// ": "), dir (a directory), dangling (a symbolic link to nothing), and the
// lists: all (sha256 lines of f00 to f59), mixed (every kind of line a
// check meets), blank (no digest line) and fifo_list (a few lines, then
// one naming fifo); and two FIFOs, fifo and dash/- (beside dash/a, "abc").
std::vector<std::string> files(int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i < to; i++) {
    char name[8];
    snprintf(name, sizeof name, "f%02d", i);
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> operator+(std::vector<std::string> a,
                                   const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct jobs_row {
  const char *name;
  std::vector<std::string> args;
  int status;           // of the serial run
  std::string last_err; // the end of the serial run's standard error
  std::string input = {};
  // A writer for each run that opens `fifo` (a path in the test's
  // directory) once for each piece and writes it.
  const char *fifo = nullptr;
  std::vector<std::string> fifo_writes = {};
  // Whether that writer, started once before all the runs, must still be
  // waiting for a reader after them: no run may open the FIFO.
  bool writer_stays_blocked = false;
  const char *directory = "."; // where the runs run, in the test's directory
  unsigned open_files = 0;     // the runs' limit on open descriptors
  std::vector<std::string> environment = {}; // NAME=VALUE, for every run
};

// Every read of a regular file returns at most a few hundred bytes, as on
// network and FUSE filesystems. Stdio's reads are the C library's own and
// keep their size, so the serial run reads whole buffers.
const std::vector<std::string> short_reads = {
    "LD_PRELOAD=" SHORT_READS, "ASAN_OPTIONS=verify_asan_link_order=0"};

// A child process that writes pieces to a FIFO, opening it anew for each.
class fifo_writer {
public:
  fifo_writer(const std::string &path, const std::vector<std::string> &pieces)
      : pid_(fork()) {
    if (pid_ != 0)
      return;
    signal(SIGPIPE, SIG_IGN);
    // The next piece is for the next open: before it, the reader of this
    // one must have closed its end, or the piece would go to it too.
    int closes = inotify_init1(0);
    if (closes < 0 ||
        inotify_add_watch(closes, path.c_str(), IN_CLOSE_NOWRITE) < 0)
      _exit(1);
    for (const std::string &piece : pieces) {
      if (!write_piece(path, piece))
        _exit(1);
      inotify_event event;
      while (read(closes, &event, sizeof event) < 0 && errno == EINTR) {
      }
    }
    _exit(0);
  }
  ~fifo_writer() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  fifo_writer(const fifo_writer &) = delete;
  fifo_writer &operator=(const fifo_writer &) = delete;

  // Whether the writer is still running, after a grace in which a writer
  // whose reader came would have finished.
  bool still_waiting() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return waitpid(pid_, nullptr, WNOHANG) == 0;
  }

  // What became of the writer so far, for a failure's message.
  std::string state() {
    int status;
    if (pid_ < 0)
      return "the writer did not start";
    if (waitpid(pid_, &status, WNOHANG) != pid_)
      return "the writer is still running";
    reaped_ = true;
    if (WIFSIGNALED(status))
      return "the writer was killed by signal " +
             std::to_string(WTERMSIG(status));
    return "the writer exited with " + std::to_string(WEXITSTATUS(status));
  }

private:
  // Writes the piece to the next reader that opens the FIFO. The kernel
  // reports a reader's close before that reader lets go of the FIFO, so
  // the open after it may still meet the reader that is closing: then
  // the write fails with EPIPE, or the piece waits in the FIFO for the
  // next reader. The FIFO, and what it holds, lasts while a writer has it
  // open, so the piece is not let go before a reader has taken all of it.
  static bool write_piece(const std::string &path, const std::string &piece) {
    for (;;) {
      int fd = open(path.c_str(), O_WRONLY);
      if (fd < 0)
        return false;
      ssize_t n = write(fd, piece.data(), piece.size());
      if (n < 0 && errno == EPIPE && piece.size() <= PIPE_BUF) {
        close(fd); // nothing of it was written: the reader had gone
        continue;
      }
      bool written = n == static_cast<ssize_t>(piece.size());
      int left = 0;
      while (written && ioctl(fd, FIONREAD, &left) == 0 && left > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      close(fd);
      return written;
    }
  }

  pid_t pid_;
  bool reaped_ = false;
};

const std::vector<std::string> sha256 = {"-a", "sha256"};

const jobs_row rows[] = {
    {"all_files", sha256 + files(0, 60), 0, ""},
    {"missing_first",
     sha256 + std::vector<std::string>{"nothing"} + files(0, 20), 1,
     "Cannot open `nothing': No such file or directory\n"},
    {"missing_in_the_middle",
     sha256 + files(0, 30) + std::vector<std::string>{"nothing"} +
         files(30, 60),
     1, "Cannot open `nothing': No such file or directory\n"},
    {"missing_last",
     sha256 + files(0, 60) + std::vector<std::string>{"nothing"}, 1,
     "Cannot open `nothing': No such file or directory\n"},
    {"directory_first", sha256 + std::vector<std::string>{"dir"} + files(0, 10),
     1, "Reading `dir' failed: Is a directory\n"},
    {"directory_in_the_middle",
     sha256 + files(0, 25) + std::vector<std::string>{"dir"} + files(25, 60), 1,
     "Reading `dir' failed: Is a directory\n"},
    {"directory_last", sha256 + files(0, 60) + std::vector<std::string>{"dir"},
     1, "Reading `dir' failed: Is a directory\n"},
    {"dangling_link_in_the_middle",
     sha256 + files(0, 5) + std::vector<std::string>{"dangling"} + files(5, 60),
     1, "Cannot open `dangling': No such file or directory\n"},
    {"same_file_again",
     {"-a", "md5", "f03", "f03", "a: b", "f03", "f07", "f07"},
     0,
     ""},
    {"raw_and_short",
     {"-a", "sha512", "-l", "9", "--raw", "f01", "f02", "f07"},
     0,
     ""},
    {"raw_then_directory",
     std::vector<std::string>{"-a", "sha1", "--raw"} + files(0, 9) +
         std::vector<std::string>{"dir"},
     1, "Reading `dir' failed: Is a directory\n"},
    {"blake2_many", std::vector<std::string>{"-a", "blake2s256"} + files(0, 60),
     0, ""},
    // A single file of 16 MiB or more is read ahead by a second thread
    // while the first hashes, where a core is free for it.
    {"one_large_file", {"-a", "sha384", "f05"}, 0, ""},
    {"one_file_read_ahead", {"-a", "sha1", "large"}, 0, ""},
    {"one_file_read_ahead_raw",
     {"-a", "md5", "-l", "5", "--raw", "large"},
     0,
     ""},
    {"one_empty_file", {"-a", "sha384", "--raw", "f07"}, 0, ""},
    {"one_directory",
     {"-a", "sha1", "dir"},
     1,
     "Reading `dir' failed: Is a directory\n"},
    {"one_dangling_link",
     {"-a", "sha1", "dangling"},
     1,
     "Cannot open `dangling': No such file or directory\n"},
    {"standard_input_is_one_stream", sha256, 0, "", "abc"},
    {"dash_is_a_file_name",
     {"-a", "md5", "-"},
     1,
     "Cannot open `-': No such file or directory\n"},
    {"check_all", {"--check", "all"}, 0, ""},
    {"check_quiet",
     {"--check", "--quiet", "all", "mixed"},
     1,
     "2 did not match, 3 could not be read, 2 improperly formatted\n"},
    {"check_mixed",
     {"--check", "mixed", "all"},
     1,
     "2 did not match, 3 could not be read, 2 improperly formatted\n"},
    // The check's options, with workers as without.
    {"check_mixed_ignore_missing",
     {"--check", "--ignore-missing", "mixed", "all"},
     1,
     "2 did not match, 1 could not be read, 2 improperly formatted\n"},
    {"check_mixed_status", {"-c", "--status", "mixed", "all"}, 1, ""},
    {"check_mixed_quiet_status", {"-c", "--quiet", "--status", "all"}, 0, ""},
    {"check_mixed_one_algorithm",
     {"--check", "-a", "sha256", "mixed"},
     1,
     "improperly formatted\n"},
    {"check_lists_missing_and_blank",
     {"--check", "all", "nothing", "blank", "all", "dir"},
     1,
     "improperly formatted; 2 lists could not be read\n"},
    {"check_standard_input",
     {"--check"},
     1,
     "improperly formatted\n",
     "f01: 00 md5\nf02: 00 md5\n\nf03  x\n"},
    {"check_long_lines",
     {"--check"},
     1,
     "improperly formatted\n",
     std::string(300000, 'x') + "\nf01: 00 md5\n" + std::string(70000, 'y') +
         "\r\nf02: 00 md5\r"},
    // What is not a regular file is opened in its turn, and only then.
    {.name = "fifo_after_missing_name",
     .args = {"-a", "sha1", "f01", "nothing", "fifo"},
     .status = 1,
     .last_err = "Cannot open `nothing': No such file or directory\n",
     .fifo = "fifo",
     .fifo_writes = {"never read"},
     .writer_stays_blocked = true},
    {.name = "fifo_after_directory",
     .args = sha256 + files(0, 20) + std::vector<std::string>{"dir", "fifo"},
     .status = 1,
     .last_err = "Reading `dir' failed: Is a directory\n",
     .fifo = "fifo",
     .fifo_writes = {"never read"},
     .writer_stays_blocked = true},
    {.name = "fifo_between_files",
     .args = sha256 + files(0, 20) + std::vector<std::string>{"fifo"} +
             files(20, 40),
     .status = 0,
     .last_err = "",
     .fifo = "fifo",
     .fifo_writes = {std::string(300000, 'f')}},
    {.name = "fifo_named_dash_twice",
     .args = {"-a", "md5", "a", "-", "a", "-", "a"},
     .status = 0,
     .last_err = "",
     .fifo = "dash/-",
     .fifo_writes = {"first", "second"},
     .directory = "dash"},
    {.name = "standard_input_twice",
     .args = {"-a", "md5", "f01", "/dev/stdin", "f02", "/dev/stdin", "f03"},
     .status = 0,
     .last_err = "",
     .input = std::string(3000000, 's')},
    {.name = "check_names_a_fifo",
     .args = {"--check", "fifo_list"},
     .status = 1,
     .last_err = "1 did not match, 0 could not be read, 0 improperly "
                 "formatted\n",
     .fifo = "fifo",
     .fifo_writes = {"checked"}},
    // Files that end later than their first short read: /proc's, whose
    // size is 0, and files served a few hundred bytes a read.
    {"proc_files",
     {"-a", "sha256", "/proc/crypto", "/proc/crypto", "/proc/kallsyms", "f01",
      "/proc/crypto"},
     0,
     ""},
    {"check_proc_files", {"--check", "proc_list"}, 0, ""},
    {.name = "short_reads",
     .args = sha256 + files(0, 60) + std::vector<std::string>{"large"},
     .status = 0,
     .last_err = "",
     .environment = short_reads},
    {.name = "check_short_reads",
     .args = {"--check", "all", "proc_list"},
     .status = 0,
     .last_err = "",
     .environment = short_reads},
    // Whatever -j asks for, no more descriptors than the limit leaves.
    {.name = "few_descriptors",
     .args = sha256 + files(0, 60),
     .status = 0,
     .last_err = "",
     .open_files = 9},
    {.name = "fewest_descriptors",
     .args = sha256 + files(0, 60),
     .status = 0,
     .last_err = "",
     .open_files = 5},
    {.name = "check_few_descriptors",
     .args = {"--check", "all", "mixed"},
     .status = 1,
     .last_err = "2 did not match, 3 could not be read, 2 improperly "
                 "formatted\n",
     .open_files = 8},
    {.name = "check_fewest_descriptors",
     .args = {"--check", "all"},
     .status = 0,
     .last_err = "",
     .open_files = 5},
};

void PrintTo(const jobs_row &row, std::ostream *os) { *os << row.name; }

class DigestJobsTest : public testing::TestWithParam<jobs_row> {
protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<temp_dir>();
    const std::string &d = dir->path;
    std::vector<std::string> names = files(0, 60);
    for (size_t i = 0; i < names.size(); i++) {
      // Sizes from nothing to 2 MiB, most of them small, so that workers
      // finish out of order.
      size_t size = i == 7 ? 0 : (i * 7919) % 60000;
      if (i % 13 == 5)
        size = (1 << 21) - i;
      std::string bytes(size, '\0');
      for (size_t k = 0; k < size; k++)
        bytes[k] = static_cast<char>((k * 31 + i) >> 3);
      write_file(d + "/" + names[i], bytes);
    }
    write_file(d + "/a: b", "a colon");
    std::string large((1 << 24) + 12345, '\0');
    for (size_t k = 0; k < large.size(); k++)
      large[k] = static_cast<char>(k * 7 >> 11);
    write_file(d + "/large", large);
    mkdir((d + "/dir").c_str(), 0777);
    ASSERT_EQ(symlink("nowhere", (d + "/dangling").c_str()), 0);
    program_setup in_dir;
    in_dir.directory = d.c_str();
    program_result all = run_program(KESTREL_DIGEST, sha256 + names, in_dir);
    ASSERT_EQ(all.status, 0);
    write_file(d + "/all", all.out);
    std::string lines = all.out.substr(0, all.out.find('\n', 200) + 1);
    write_file(d + "/mixed",
               lines + "garbage\n" +
                   "nothing: 00 md5\n"
                   "\r\n"
                   "dir: 00 md5\n"
                   "dangling: 00 sha1\n"
                   "f01: 00 md5\n" // does not match
                   "MD5 (f07) = d41d8cd98f00b204e9800998ecf8427e\n"
                   "SHA2-256(a: b)= " +
                   std::string(64, '0') + "\n" + all.out.substr(200));
    write_file(d + "/blank", "\n\n");
    program_result proc = run_program(
        KESTREL_DIGEST, {"-a", "sha1", "/proc/crypto", "/proc/crypto"});
    ASSERT_EQ(proc.status, 0);
    write_file(d + "/proc_list", proc.out);
    write_file(d + "/fifo_list",
               all.out.substr(0, all.out.find('\n', 300) + 1) +
                   "fifo: 00 md5\n");
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
    mkdir((d + "/dash").c_str(), 0777);
    write_file(d + "/dash/a", "abc");
    ASSERT_EQ(mkfifo((d + "/dash/-").c_str(), 0600), 0);
  }
  static void TearDownTestSuite() { dir.reset(); }

public:
  static std::unique_ptr<temp_dir> dir;
};

std::unique_ptr<temp_dir> DigestJobsTest::dir;

// One run of a row, with a writer for its FIFO when it has one; its
// standard error ends with what became of the writer when the run failed.
program_result run_row(const std::string &program, const jobs_row &row,
                       const std::vector<std::string> &args,
                       const program_setup &setup) {
  std::unique_ptr<fifo_writer> writer;
  if (row.fifo != nullptr && !row.writer_stays_blocked)
    writer = std::make_unique<fifo_writer>(
        DigestJobsTest::dir->path + "/" + row.fifo, row.fifo_writes);
  program_result result = run_program(program, args, setup);
  if (writer != nullptr && result.status != row.status)
    result.err += "(" + writer->state() + ")\n";
  return result;
}

// Every -j gives the serial run's output, also when the system refuses
// some or all of the threads (KESTREL_TEST_THREADS, in the build with the
// seam).
TEST_P(DigestJobsTest, SameAsSerial) {
  const jobs_row &row = GetParam();
  std::string directory = dir->path + "/" + row.directory;
  program_setup setup;
  setup.directory = directory.c_str();
  setup.input = row.input;
  setup.open_files = row.open_files;
  setup.environment = row.environment;
  setup.wall_seconds = 60; // a run that waits forever fails
  std::unique_ptr<fifo_writer> blocked;
  if (row.writer_stays_blocked)
    blocked = std::make_unique<fifo_writer>(dir->path + "/" + row.fifo,
                                            row.fifo_writes);
  program_result serial = run_row(KESTREL_DIGEST, row, row.args, setup);
  ASSERT_EQ(serial.status, row.status) << serial.err;
  ASSERT_GE(serial.err.size(), row.last_err.size());
  ASSERT_EQ(serial.err.substr(serial.err.size() - row.last_err.size()),
            row.last_err);
  struct parallel_run {
    const char *jobs;
    const char *threads; // the seam's setting, or null for the real program
    // All threads on one core, taking turns: workers stall in the middle
    // of jobs, and the main thread works ahead and takes jobs back.
    bool one_core = false;
  };
  for (parallel_run run : {parallel_run{"-j1", nullptr},
                           {"-j2", nullptr},
                           {"-j3", nullptr},
                           {"--jobs=8", nullptr},
                           {"-j0", nullptr},
                           {"-j4", "0"},
                           {"-j4", "1"},
                           {"-j0", "2"},
                           {"-j3", nullptr, true}}) {
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), run.jobs);
    program_setup parallel_setup = setup;
    parallel_setup.one_core = run.one_core;
    std::string program = KESTREL_DIGEST;
    if (run.threads != nullptr) {
      program = KESTREL_DIGEST_THREAD_SEAM;
      parallel_setup.environment.push_back(
          std::string("KESTREL_TEST_THREADS=") + run.threads);
    }
    program_result parallel = run_row(program, row, args, parallel_setup);
    std::string what =
        std::string(run.jobs) +
        (run.threads ? std::string(" threads ") + run.threads : "") +
        (run.one_core ? " on one core" : "");
    EXPECT_EQ(parallel.out, serial.out) << what;
    EXPECT_EQ(parallel.err, serial.err) << what;
    EXPECT_EQ(parallel.status, serial.status) << what;
  }
  if (blocked != nullptr) {
    EXPECT_TRUE(blocked->still_waiting()) << "a run opened the FIFO";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DigestJobsTest, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<jobs_row> &info) {
                           return std::string(info.param.name);
                         });

// A list that arrives a line at a time: each result is on the terminal
// before the next line is written, with any -j as without.
class DigestJobsLatencyTest : public testing::TestWithParam<const char *> {};

TEST_P(DigestJobsLatencyTest, EachResultBeforeTheNextLine) {
  temp_dir d;
  write_file(d.path + "/one", "one");
  write_file(d.path + "/two", "two");
  program_result sums = run_program(
      KESTREL_DIGEST, {"-a", "sha1", d.path + "/one", d.path + "/two"});
  ASSERT_EQ(sums.status, 0);
  std::string first = sums.out.substr(0, sums.out.find('\n') + 1);
  std::string second = sums.out.substr(first.size());
  std::string first_ok = d.path + "/one: OK\n";
  std::vector<std::string> args = {"--check"};
  if (*GetParam() != '\0')
    args.push_back(GetParam());
  terminal_result tty = run_on_terminal(
      KESTREL_DIGEST, args,
      {{first, first_ok}, {second, first_ok + d.path + "/two: OK\n"}}, false,
      10);
  EXPECT_EQ(tty.shown, (std::vector<bool>{true, true}));
  EXPECT_EQ(tty.run.status, 0) << tty.run.err;
}

INSTANTIATE_TEST_SUITE_P(Table, DigestJobsLatencyTest,
                         testing::Values("", "-j1", "-j4", "-j0"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           return name.empty() ? std::string("serial")
                                               : "j" + name.substr(2);
                         });

const std::string md5_abc = "abc: 900150983cd24fb0 d6963f7d28e17f72 md5\n";

std::string invalid(const std::string &argument) {
  return "Invalid jobs argument: `" + argument + "'\n";
}

const cli_row argument_rows[] = {
    {"largest", {"-j", "1024", "-a", "md5", "abc"}, "", md5_abc, "", 0},
    {"leading_zeros",
     {"--jobs=0001024", "-a", "md5", "abc"},
     "",
     md5_abc,
     "",
     0},
    {"one_per_core", {"-a", "md5", "-j", "0", "abc"}, "", md5_abc, "", 0},
    {"too_many",
     {"-j", "1025", "-a", "md5", "abc"},
     "",
     "",
     invalid("1025"),
     1},
    {"huge",
     {"-j", "99999999999999999999", "-a", "md5"},
     "",
     "",
     invalid("99999999999999999999"),
     1},
    {"negative", {"-j", "-1", "-a", "md5"}, "", "", invalid("-1"), 1},
    {"signed", {"-j", "+2", "-a", "md5"}, "", "", invalid("+2"), 1},
    {"empty", {"--jobs=", "-a", "md5"}, "", "", invalid(""), 1},
    {"trailing_text", {"-j", "2x", "-a", "md5"}, "", "", invalid("2x"), 1},
    {"blank", {"-j", " 2", "-a", "md5"}, "", "", invalid(" 2"), 1},
    {"missing",
     {"-a", "md5", "-j"},
     "",
     "",
     "kestrel-digest: option requires an argument -- 'j'\n",
     1},
    {.name = "full_device",
     .args = {"-j", "2", "-a", "md5", "abc", "abc"},
     .input = "",
     .out = "",
     .err = "Write failed: No space left on device\n",
     .status = 1,
     .output_path = "/dev/full"},
};

class DigestJobsArgumentTest : public testing::TestWithParam<cli_row> {};

TEST_P(DigestJobsArgumentTest, Run) {
  temp_dir d;
  write_file(d.path + "/abc", "abc");
  expect_cli_row(KESTREL_DIGEST, GetParam(), d.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, DigestJobsArgumentTest,
                         testing::ValuesIn(argument_rows), cli_row_name);

} // namespace
