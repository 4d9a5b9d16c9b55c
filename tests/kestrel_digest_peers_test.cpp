// kestrel-digest --check on the lists the real tools write: sha256sum,
// sha512sum, md5sum, b2sum and b2sum -l 256, plain and --tag, over names
// with a space, a backslash, a line feed, a carriage return and a leading
// dash, one file changed after the list was made; a list with comments;
// a list clear-signed by gpg. Each must get the same verdicts from
// kestrel-digest -c as from the tool that wrote it: the same status, the
// same number of files that pass and fail.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/run_program.h"

namespace {

struct verdicts {
  int status;
  size_t ok, failed;
};

verdicts count(const program_result &r) {
  verdicts v = {r.status, 0, 0};
  for (size_t at = 0; (at = r.out.find(": OK\n", at)) != std::string::npos;
       at++)
    v.ok++;
  // sha256sum says "FAILED open or read" of a file it could not read.
  for (size_t at = 0; (at = r.out.find(": FAILED", at)) != std::string::npos;
       at++)
    v.failed++;
  return v;
}

const std::vector<std::string> names = {"a space", "back\\slash", "line\nfeed",
                                        "cr\rname", "-dash"};

class DigestPeersTest : public testing::Test {
protected:
  void SetUp() override {
    for (size_t i = 0; i < names.size(); i++)
      write_file(dir.path + "/" + names[i], std::string(i + 1, 'x'));
  }
  // Runs `command` with the names after "--" in the directory.
  program_result in_dir(const std::string &program,
                        std::vector<std::string> args, bool with_names,
                        const std::string &input = "") {
    program_setup setup;
    setup.directory = dir.path.c_str();
    setup.input = input;
    if (with_names) {
      args.push_back("--");
      args.insert(args.end(), names.begin(), names.end());
    }
    return run_program(program, args, setup);
  }
  temp_dir dir;
};

TEST_F(DigestPeersTest, SameVerdictsAsTheToolThatWroteTheList) {
  struct tool {
    const char *program;
    std::vector<std::string> options; // for writing and for -a
    std::string algorithm;
  } tools[] = {
      {"/usr/bin/sha256sum", {}, "sha256"},
      {"/usr/bin/sha512sum", {}, "sha512"},
      {"/usr/bin/md5sum", {}, "md5"},
      {"/usr/bin/b2sum", {}, "blake2b512"},
      {"/usr/bin/b2sum", {"-l", "256"}, "blake2b256"},
  };
  for (const tool &t : tools) {
    for (bool tag : {false, true}) {
      SCOPED_TRACE(std::string(t.program) + (tag ? " --tag " : " ") +
                   t.algorithm);
      std::vector<std::string> write = t.options;
      if (tag)
        write.push_back("--tag");
      program_result list = in_dir(t.program, write, true);
      ASSERT_EQ(list.status, 0) << list.err;
      for (bool changed : {false, true}) {
        if (changed)
          write_file(dir.path + "/a space", "changed");
        std::string lists = "# a comment\n" + list.out;
        std::vector<std::string> check = t.options;
        check.push_back("-c");
        verdicts theirs = count(in_dir(t.program, check, false, lists));
        std::vector<std::string> ours = {"-c"};
        if (!tag)
          ours = {"-c", "-a", t.algorithm};
        verdicts mine = count(in_dir(KESTREL_DIGEST, ours, false, lists));
        EXPECT_EQ(mine.status, theirs.status);
        EXPECT_EQ(mine.ok, theirs.ok);
        EXPECT_EQ(mine.failed, theirs.failed);
        EXPECT_EQ(mine.ok + mine.failed, names.size());
        if (changed)
          write_file(dir.path + "/a space", "x");
      }
    }
  }
}

// The lists --untagged and --tag write: coreutils' tools check them, and
// so does kestrel-digest -c, for every algorithm.
TEST_F(DigestPeersTest, ListsWrittenForOtherTools) {
  struct {
    const char *program;
    std::vector<std::string> options;
    const char *algorithm;
  } peers[] = {
      {"/usr/bin/sha256sum", {}, "sha256"},
      {"/usr/bin/sha512sum", {}, "sha512"},
      {"/usr/bin/md5sum", {}, "md5"},
      {"/usr/bin/b2sum", {}, "blake2b512"},
      {"/usr/bin/b2sum", {"-l", "256"}, "blake2b256"},
  };
  for (const auto &peer : peers)
    for (const char *style : {"--untagged", "--tag"}) {
      SCOPED_TRACE(std::string(peer.algorithm) + " " + style);
      program_result list =
          in_dir(KESTREL_DIGEST, {"-a", peer.algorithm, style}, true);
      ASSERT_EQ(list.status, 0) << list.err;
      std::vector<std::string> check = peer.options;
      check.push_back("-c");
      verdicts theirs = count(in_dir(peer.program, check, false, list.out));
      EXPECT_EQ(theirs.status, 0);
      EXPECT_EQ(theirs.ok, names.size());
    }
  for (const char *algorithm :
       {"md5", "ripemd160", "sha1", "sha224", "sha256", "sha384", "sha512",
        "blake2b512", "blake2s256", "blake2b256", "blake2b384"})
    for (const char *style : {"--untagged", "--tag"})
      for (bool zero : {false, true}) {
        SCOPED_TRACE(std::string(algorithm) + " " + style +
                     (zero ? " -z" : ""));
        std::vector<std::string> write = {"-j", "0", "-a", algorithm, style};
        std::vector<std::string> ours = {"-c"};
        if (std::string(style) == "--untagged")
          ours = {"-c", "-a", algorithm};
        if (zero) {
          write.push_back("-z");
          ours.push_back("-z");
        }
        program_result list = in_dir(KESTREL_DIGEST, write, true);
        // One line a file: escaped names, or NUL ends.
        EXPECT_EQ(
            std::count(list.out.begin(), list.out.end(), zero ? '\0' : '\n'),
            static_cast<long>(names.size()));
        verdicts v = count(in_dir(KESTREL_DIGEST, ours, false, list.out));
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.ok, names.size());
      }
}

// The options of a check as sha256sum takes them, on lists where every
// file matches, one is missing, one changed, one line is malformed, or
// every file is missing: the same status and verdicts as sha256sum -c,
// but where a malformed line is concerned: it fails our check always, as
// it fails sha256sum's only with --strict. With --status we still name a
// malformed line and a list of which no file was verified on standard
// error, where sha256sum says nothing.
TEST_F(DigestPeersTest, CheckOptionsAsSha256sumTakesThem) {
  program_result list = in_dir("/usr/bin/sha256sum", {}, true);
  ASSERT_EQ(list.status, 0) << list.err;
  std::string good = list.out;
  std::string missing =
      good + "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
             "  no such file\n";
  std::string changed = "0000" + good.substr(4);
  std::string malformed = good + "not a digest line\n";
  std::string all_missing =
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
      "  gone\n";
  struct {
    const char *name;
    const std::string &list;
  } lists[] = {{"good", good},
               {"missing", missing},
               {"changed", changed},
               {"malformed", malformed},
               {"all missing", all_missing}};
  const std::vector<std::vector<std::string>> option_sets = {
      {},
      {"--ignore-missing"},
      {"--status"},
      {"--strict"},
      {"-w"},
      {"--warn"},
      {"--ignore-missing", "--status"},
      {"--quiet"},
  };
  for (const auto &l : lists)
    for (const auto &options : option_sets) {
      std::string shown = l.name;
      for (const std::string &o : options)
        shown += " " + o;
      SCOPED_TRACE(shown);
      std::vector<std::string> theirs_args = {"-c"},
                               ours_args = {"-c", "-a", "sha256"};
      theirs_args.insert(theirs_args.end(), options.begin(), options.end());
      ours_args.insert(ours_args.end(), options.begin(), options.end());
      program_result theirs_run =
          in_dir("/usr/bin/sha256sum", theirs_args, false, l.list);
      program_result ours_run =
          in_dir(KESTREL_DIGEST, ours_args, false, l.list);
      verdicts theirs = count(theirs_run), ours = count(ours_run);
      auto has = [&](const char *option) {
        return std::find(options.begin(), options.end(), option) !=
               options.end();
      };
      bool strict = has("--strict");
      if (&l.list == &malformed && !strict) {
        // sha256sum warns and passes; we fail as with --strict.
        EXPECT_EQ(theirs.status, 0);
        EXPECT_EQ(ours.status, 1);
      } else {
        EXPECT_EQ(ours.status, theirs.status);
      }
      EXPECT_EQ(ours.ok, theirs.ok);
      EXPECT_EQ(ours.failed, theirs.failed);
      EXPECT_EQ(ours_run.out.empty(), theirs_run.out.empty());
      bool we_say_more = has("--status") &&
                         (&l.list == &malformed ||
                          (&l.list == &all_missing && has("--ignore-missing")));
      if (we_say_more) {
        EXPECT_EQ(theirs_run.err, "");
        EXPECT_NE(ours_run.err, "");
      } else {
        EXPECT_EQ(ours_run.err.empty(), theirs_run.err.empty())
            << ours_run.err << theirs_run.err;
      }
    }
}

// A tree walked by hand as -r walks it: each directory's entries in byte
// order, directories entered where they stand among the files, symbolic
// links and what is neither a file nor a directory left out.
void walk_by_hand(const std::string &path, std::vector<std::string> *files) {
  std::vector<std::string> entries;
  DIR *d = opendir(path.c_str());
  ASSERT_NE(d, nullptr) << path;
  while (const dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
      entries.push_back(e->d_name);
  closedir(d);
  std::sort(entries.begin(), entries.end());
  for (const std::string &name : entries) {
    std::string full = path + "/" + name;
    struct stat st;
    ASSERT_EQ(lstat(full.c_str(), &st), 0);
    if (S_ISREG(st.st_mode))
      files->push_back(full);
    else if (S_ISDIR(st.st_mode))
      walk_by_hand(full, files);
  }
}

class DigestTreeTest : public testing::Test {
protected:
  void SetUp() override {
    // "a-c" sorts before "a/..." as a whole path does not: the walk is by
    // the names of each directory.
    for (const char *d : {"t", "t/a", "t/a/b", "t/a/deep", "t/a/deep/er",
                          "t/a-c", "t/empty", "t/locked"})
      ASSERT_EQ(mkdir((dir.path + "/" + d).c_str(), 0755), 0);
    for (const char *f :
         {"t/a/b/f", "t/a-c/g", "t/z", "t/a/deep/er/x", "t/new\nline",
          "t/back\\slash", "t/locked/in", "t/-dash", "t/a b", "t/\xff\x01"})
      write_file(dir.path + "/" + f, f);
    ASSERT_EQ(symlink("..", (dir.path + "/t/a/loop").c_str()), 0);
    ASSERT_EQ(symlink("../z", (dir.path + "/t/a/to-a-file").c_str()), 0);
    ASSERT_EQ(symlink("t", (dir.path + "/to-t").c_str()), 0);
    ASSERT_EQ(mkfifo((dir.path + "/t/fifo").c_str(), 0644), 0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string socket_path = dir.path + "/t/socket";
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address),
              0);
    close(s);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  }
  program_result digest(std::vector<std::string> args,
                        const std::string &program = KESTREL_DIGEST) {
    program_setup setup;
    setup.directory = dir.path.c_str();
    setup.wall_seconds = 60; // a FIFO opened would wait for its writer
    return run_program(program, args, setup);
  }
  temp_dir dir;
};

TEST_F(DigestTreeTest, WalksAsByHand) {
  std::vector<std::string> files;
  walk_by_hand(dir.path + "/t", &files);
  std::vector<std::string> relative = {"--"};
  for (const std::string &f : files)
    relative.push_back(f.substr(dir.path.size() + 1));
  ASSERT_EQ(relative.size(), 11u);
  program_result expected = digest(relative, "/usr/bin/sha256sum");
  ASSERT_EQ(expected.status, 0) << expected.err;
  const std::string notes =
      "Skipping `t/fifo': neither a regular file nor a directory.\n"
      "Skipping `t/socket': neither a regular file nor a directory.\n";
  for (const char *jobs : {"", "0", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::vector<std::string> args = {"-r", "--untagged", "-a", "sha256", "t"};
    if (*jobs != '\0')
      args.insert(args.begin(), {"-j", jobs});
    program_result ours = digest(args);
    EXPECT_EQ(ours.status, 0);
    EXPECT_EQ(ours.out, expected.out);
    EXPECT_EQ(ours.err, notes);
    // A slash after the directory's name adds none; a named link to a
    // directory is followed.
    args.back() = "t/";
    EXPECT_EQ(digest(args).out, expected.out);
    args.back() = "to-t";
    std::string through_link = expected.out;
    for (size_t at = 0;
         (at = through_link.find("  t/", at)) != std::string::npos; at += 6)
      through_link.replace(at + 2, 1, "to-t");
    EXPECT_EQ(digest(args).out, through_link);
  }
  // A file named with -r is digested as without it; standard input too.
  program_result one = digest({"-r", "-a", "md5", "t/z", "t/a/to-a-file"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, digest({"-a", "md5", "t/z", "t/a/to-a-file"}).out);
  EXPECT_EQ(digest({"-r", "-a", "md5"}).status, 0);
  // Without -r a directory is what it always was.
  program_result plain = digest({"-a", "md5", "t"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "Reading `t' failed: Is a directory\n");
}

// A directory of the tree that cannot be read ends the run as a file
// that cannot be opened does, after every file before it. Root reads
// any directory, so the run is made as another user then.
TEST_F(DigestTreeTest, UnreadableDirectoryEndsTheRun) {
  ASSERT_EQ(chmod((dir.path + "/t/locked").c_str(), 0), 0);
  std::vector<std::string> as_user;
  std::string program = KESTREL_DIGEST;
  if (geteuid() == 0) {
    as_user = {"--reuid=65534", "--regid=65534", "--clear-groups",
               KESTREL_DIGEST};
    program = "/usr/bin/setpriv";
  }
  std::vector<std::string> files;
  walk_by_hand(dir.path + "/t", &files);
  std::vector<std::string> before = {"--"};
  for (const std::string &f : files) {
    std::string name = f.substr(dir.path.size() + 1);
    if (name == "t/locked/in")
      break;
    before.push_back(name);
  }
  program_result expected = digest(before, "/usr/bin/sha256sum");
  for (const char *jobs : {"1", "0"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::vector<std::string> args = as_user;
    args.insert(args.end(),
                {"-j", jobs, "-r", "--untagged", "-a", "sha256", "t", "t/z"});
    program_result ours = digest(args, program);
    EXPECT_EQ(ours.status, 1);
    EXPECT_EQ(ours.out, expected.out);
    EXPECT_NE(ours.err.find("Cannot open `t/locked': Permission denied\n"),
              std::string::npos)
        << ours.err;
  }
}

#ifdef GPG
// A list clear-signed by gpg reads as the list; a digest changed after
// signing is still checked (the signature is gpg --verify's to check).
TEST_F(DigestPeersTest, ClearSignedList) {
  std::string home = dir.path + "/.gnupg";
  program_setup quiet;
  quiet.environment = {"GNUPGHOME=" + home};
  run_program("/bin/mkdir", {"-m", "700", home});
  program_result key =
      run_program(GPG,
                  {"--batch", "--passphrase", "", "--quick-gen-key",
                   "me@example", "ed25519", "sign", "never"},
                  quiet);
  ASSERT_EQ(key.status, 0) << key.err;
  program_result list = in_dir("/usr/bin/sha256sum", {}, true);
  quiet.input = list.out;
  program_result signed_list =
      run_program(GPG, {"--batch", "--clearsign"}, quiet);
  ASSERT_EQ(signed_list.status, 0) << signed_list.err;
  verdicts v = count(
      in_dir(KESTREL_DIGEST, {"-c", "-a", "sha256"}, false, signed_list.out));
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.ok, names.size());
  write_file(dir.path + "/a space", "changed");
  v = count(
      in_dir(KESTREL_DIGEST, {"-c", "-a", "sha256"}, false, signed_list.out));
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.failed, 1u);
  run_program("/usr/bin/gpgconf", {"--kill", "gpg-agent"}, quiet);
}
#endif

} // namespace
