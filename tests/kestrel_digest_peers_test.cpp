// kestrel-digest --check on the lists the real tools write: sha256sum,
// sha512sum, md5sum, b2sum and b2sum -l 256, plain and --tag, over names
// with a space, a backslash, a line feed, a carriage return and a leading
// dash, one file changed after the list was made; a list with comments;
// a list clear-signed by gpg. Each must get the same verdicts from
// kestrel-digest -c as from the tool that wrote it: the same status, the
// same number of files that pass and fail.
#include <gtest/gtest.h>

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
  for (size_t at = 0; (at = r.out.find(": FAILED\n", at)) != std::string::npos;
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
    for (const char *style : {"--untagged", "--tag"}) {
      SCOPED_TRACE(std::string(algorithm) + " " + style);
      program_result list =
          in_dir(KESTREL_DIGEST, {"-j", "0", "-a", algorithm, style}, true);
      std::vector<std::string> ours = {"-c"};
      if (std::string(style) == "--untagged")
        ours = {"-c", "-a", algorithm};
      verdicts v = count(in_dir(KESTREL_DIGEST, ours, false, list.out));
      EXPECT_EQ(v.status, 0);
      EXPECT_EQ(v.ok, names.size());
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
