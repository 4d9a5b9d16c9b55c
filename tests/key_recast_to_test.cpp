// key-recast --to: keys read back from S-expressions and written in the
// forms other tools read. The central check: every fixture key, read with
// -x and written back, gives byte for byte the file OpenSSL or ssh-keygen
// wrote for it; each fault has its message.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "tests/cli_table.h"
#include "tests/der_build.h"
#include "tests/key_recast_run.h"
#include "tests/run_program.h"
#include "tests/sexp_fields.h"

namespace {

using namespace std::string_literals;

const std::string K = KEY_FIXTURES "/";
const std::string E = KEY_FIXTURES "/ec/";

// The first two fields of a public key line: its type and its base64.
std::string type_and_key(const std::string &line) {
  size_t space = line.find(' ');
  size_t end = line.find_first_of(" \n", space + 1);
  return line.substr(0, end);
}

struct trip {
  std::string source;   // read with -x
  std::string format;   // then written with --to
  std::string expected; // the file OpenSSL wrote for the key
};

std::vector<trip> trips() {
  std::vector<trip> t = {
      {K + "rsa-private.pem", "traditional", K + "rsa-private.pem"},
      {K + "rsa-private.pem", "pkcs8", K + "rsa-pkcs8.pem"},
      {K + "rsa-private.pem", "spki", K + "rsa-spki.pem"},
      {K + "rsa-openssh", "traditional", K + "rsa-private.pem"},
      {K + "rsa-public.pem", "traditional", K + "rsa-public.pem"},
      {K + "rsa-public.pem", "pkcs8", K + "rsa-spki.pem"},
      {K + "dsa-private.pem", "traditional", K + "dsa-private.pem"},
      {K + "dsa-private.pem", "pkcs8", K + "dsa-pkcs8.pem"},
      {K + "dsa-private.pem", "spki", K + "dsa-spki.pem"},
  };
  for (const char *key : {"p256", "p384", "p521", "secp256k1"}) {
    std::string k = E + key;
    t.push_back({k + "-sec1.pem", "traditional", k + "-sec1.pem"});
    t.push_back({k + "-sec1-nopub.pem", "traditional", k + "-sec1.pem"});
    t.push_back({k + "-pkcs8-v2.pem", "traditional", k + "-sec1.pem"});
    t.push_back({k + "-sec1.pem", "pkcs8", k + "-pkcs8.pem"});
    t.push_back({k + "-sec1.pem", "spki", k + "-spki.pem"});
    t.push_back({k + "-spki-compressed.pem", "spki", k + "-spki.pem"});
  }
  for (const char *key : {"ed25519", "ed448", "x25519", "x448"}) {
    std::string k = E + key;
    t.push_back({k + "-pkcs8.pem", "pkcs8", k + "-pkcs8.pem"});
    t.push_back({k + "-pkcs8-v2.pem", "traditional", k + "-pkcs8.pem"});
    t.push_back({k + "-pkcs8.pem", "spki", k + "-spki.pem"});
  }
  t.push_back({E + "ed25519-openssh", "pkcs8", E + "ed25519-pkcs8.pem"});
  return t;
}

TEST(KeyRecastToTest, RoundTripsGiveWhatOpenSslWrote) {
  for (const trip &t : trips()) {
    SCOPED_TRACE(t.source + " --to=" + t.format);
    program_result forward = recast({"-x", t.source});
    ASSERT_EQ(forward.status, 0) << forward.err;
    program_result back = recast({"--to=" + t.format}, forward.out);
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.out, read_file(t.expected));
    // The DER alone is the PEM's body, and reads back as the same key.
    program_result der = recast({"--to=" + t.format, "--der"}, forward.out);
    std::string label = back.out.substr(11, back.out.find('-', 11) - 11);
    EXPECT_EQ(armour(label, der.out), back.out);
    EXPECT_EQ(recast({"-x"}, back.out).out, t.format == "spki"
                                                ? recast({"-x", t.expected}).out
                                                : key_part(forward.out));
  }
}

// OpenSSH: the private key read back is the same key, and its public line
// the one ssh-keygen wrote (the comment aside: the fixtures' private keys
// and public lines do not all carry the same).
TEST(KeyRecastToTest, OpenSshKeysRoundTrip) {
  for (std::string key :
       {K + "rsa-openssh", E + "ed25519-openssh", E + "p256-openssh",
        E + "p384-openssh", E + "p521-openssh"}) {
    SCOPED_TRACE(key);
    program_result forward = recast({"-x", key});
    ASSERT_EQ(forward.status, 0);
    program_result openssh = recast({"--to=openssh"}, forward.out);
    ASSERT_EQ(openssh.status, 0) << openssh.err;
    EXPECT_EQ(openssh.out.rfind("-----BEGIN OPENSSH PRIVATE KEY-----\n", 0),
              0u);
    EXPECT_EQ(recast({"-x"}, openssh.out).out, forward.out);
    program_result line = recast({"--to=ssh"}, forward.out);
    EXPECT_EQ(type_and_key(line.out), type_and_key(read_file(key + ".pub")));
    EXPECT_EQ(key_part(recast({"-x"}, line.out).out),
              key_part(recast({"-x", key + ".pub"}).out));
#ifdef SSH_KEYGEN
    temp_dir dir;
    std::string file = dir.path + "/key";
    write_file(file, openssh.out);
    chmod(file.c_str(), 0600);
    program_result keygen = run_program(SSH_KEYGEN, {"-y", "-f", file});
    EXPECT_EQ(type_and_key(keygen.out), type_and_key(read_file(key + ".pub")));
    // ssh-keygen signs with it, and the signature checks.
    write_file(dir.path + "/message", "a message\n");
    write_file(dir.path + "/key.pub", keygen.out);
    EXPECT_EQ(run_program(SSH_KEYGEN, {"-Y", "sign", "-f", file, "-n", "file",
                                       dir.path + "/message"})
                  .status,
              0);
    program_setup message;
    message.input = "a message\n";
    EXPECT_EQ(
        run_program(SSH_KEYGEN,
                    {"-Y", "check-novalidate", "-n", "file", "-f",
                     dir.path + "/key.pub", "-s", dir.path + "/message.sig"},
                    message)
            .status,
        0);
#endif
  }
}

// With a passphrase, --to=pkcs8 encrypts private keys (PBES2, PBKDF2 with
// HMAC-SHA-256, AES-256-CBC) and leaves public keys in the clear; the
// forward direction, and openssl, decrypt them to the same key.
TEST(KeyRecastToTest, EncryptedPkcs8Output) {
  const std::string passphrase = "--passphrase-file=" + K + "passphrase";
  const std::string key = recast({"-x", E + "p256-sec1.pem"}).out;
  const std::string pub = recast({"-x", E + "p256-spki.pem"}).out;
  program_result r = recast({"--to=pkcs8", passphrase}, key + pub);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
  EXPECT_NE(r.out.find(read_file(E + "p256-spki.pem")), std::string::npos);
  EXPECT_EQ(recast({"-x", passphrase}, r.out).out, key + pub);
  // A salt and an IV of their own each time.
  EXPECT_NE(recast({"--to=pkcs8", passphrase}, key).out,
            r.out.substr(0, r.out.find("-----BEGIN PUBLIC KEY")));
  EXPECT_EQ(recast({"--to=spki", passphrase}, key).err,
            "The --passphrase-file option needs -x, --to=pkcs8, --to=openssh "
            "or --to=ppk.\n");
#ifdef OPENSSL
  temp_dir dir;
  write_file(dir.path + "/key.pem", r.out);
  program_result plain =
      run_program(OPENSSL, {"pkcs8", "-in", dir.path + "/key.pem", "-passin",
                            "file:" + K + "passphrase"});
  EXPECT_EQ(plain.out, read_file(E + "p256-pkcs8.pem"));
#endif
}

// An element (NAME BYTES) as the advanced syntax writes it, in hex.
std::string hex_list(const std::string &name, const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "(" + name + " #";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + "#)";
}

// The same keys in libgcrypt's vocabulary and in gpg-agent's extended
// format give what key-recast's own S-expressions give.
TEST(KeyRecastToTest, OtherVocabulariesGiveTheSameKeys) {
  const std::string rsa = recast({K + "rsa-private.pem"}).out;
  const std::string ed = recast({"-x", E + "ed25519-pkcs8.pem"}).out;
  const std::string p256 = recast({"-x", E + "p256-sec1.pem"}).out;
  const std::string x = recast({"-x", E + "x25519-pkcs8.pem"}).out;
  std::string q = field(p256, "q"); // 04 X Y, and compressed 02|03 X
  std::string compressed =
      std::string(1, static_cast<char>(2 + (q.back() & 1))) + q.substr(1, 32);
  struct {
    const char *name;
    std::string text;
    std::string pkcs8;
  } forms[] = {
      // libgcrypt's RSA: p < q, and u = p^-1 mod q, which is our c.
      {"libgcrypt_rsa",
       "(private-key (rsa " + hex_list("n", field(rsa, "n")) +
           hex_list("e", field(rsa, "e")) + hex_list("d", field(rsa, "d")) +
           hex_list("p", field(rsa, "q")) + hex_list("q", field(rsa, "p")) +
           hex_list("u", field(rsa, "c")) + "))",
       read_file(K + "rsa-pkcs8.pem")},
      {"eddsa_by_identifier_no_prefix",
       "(private-key (eddsa (curve \"1.3.101.112\") (flags eddsa) " +
           hex_list("q", field(ed, "q").substr(1)) +
           hex_list("d", field(ed, "d")) + "))",
       read_file(E + "ed25519-pkcs8.pem")},
      {"ecdsa_alias_compressed_point",
       "(private-key (ecdsa (curve prime256v1) " + hex_list("q", compressed) +
           hex_list("d", field(p256, "d")) + "))",
       read_file(E + "p256-pkcs8.pem")},
      {"x25519_without_flags_or_prefix",
       "(private-key (ecc (curve X25519) " +
           hex_list("q", field(x, "q").substr(1)) +
           hex_list("d", field(x, "d")) + "))",
       read_file(E + "x25519-pkcs8.pem")},
      // gpg-agent's file: headers, the key continued on indented lines.
      {"gnupg_extended_format",
       "Created: 20260101T000000\nKey: (private-key (ecc (curve Ed25519) "
       "(flags "
       "eddsa)\n " +
           hex_list("q", field(ed, "q")) + "\n  " +
           hex_list("d", field(ed, "d")) +
           ")\n (comment \"me@example\"))\nLabel: a key\n",
       read_file(E + "ed25519-pkcs8.pem")},
  };
  for (const auto &form : forms) {
    SCOPED_TRACE(form.name);
    program_result r = recast({"--to=pkcs8"}, form.text);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, form.pkcs8);
  }
  // The comment of gpg-agent's key goes onto the public line.
  program_result line = recast({"--to=ssh"}, forms[4].text);
  EXPECT_EQ(line.out, type_and_key(read_file(E + "ed25519-openssh.pub")) +
                          " me@example\n");
  EXPECT_EQ(recast({"--to=pkcs8"}, "Created: 20260101T000000\n").err,
            "Not a key S-expression: missing `Key'.\n");
}

// --output: all or nothing, in a file only its owner can read.
TEST(KeyRecastToTest, OutputFileIsAllOrNothing) {
  temp_dir dir;
  const std::string file = dir.path + "/keys.pem";
  const std::string key = recast({"-x", E + "p256-sec1.pem"}).out;
  auto files = [&] {
    program_result ls = run_program("/bin/ls", {"-A", dir.path});
    return ls.out;
  };
  write_file(file, "old\n");
  program_result r = recast({"--to=pkcs8", "--output=" + file}, key);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(file), read_file(E + "p256-pkcs8.pem"));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A failure after a key leaves the file as it was, and nothing beside it.
  write_file(file, "old\n");
  r = recast({"--to=pkcs8", "--o=" + file}, key + "(private-key (foo))");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Not a key S-expression: unknown algorithm `foo'.\n");
  EXPECT_EQ(read_file(file), "old\n");
  EXPECT_EQ(files(), "keys.pem\n");
  // So does a malformed S-expression, which ends the run at once.
  r = recast({"--to=pkcs8", "--output=" + file}, key + "(private-key");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(file), "old\n");
  EXPECT_EQ(files(), "keys.pem\n");
  EXPECT_EQ(recast({"--output=" + file}, key).err,
            "The --output option needs --to or -x.\n");
}

// --output also leaves the file as it was when the run is ended by a
// signal: by a write past the file size limit (SIGXFSZ, as a disk that
// fills), and by SIGTERM while it waits for more input on a FIFO, after
// a key was written.
TEST(KeyRecastToTest, OutputFileIsUntouchedByAFatalSignal) {
  temp_dir dir;
  const std::string file = dir.path + "/keys.pem";
  const std::string key = recast({K + "rsa-private.pem"}).out;
  auto files = [&] { return run_program("/bin/ls", {"-A", dir.path}).out; };
  write_file(file, "old\n");
  program_setup limited;
  limited.input = key;
  program_result r = run_program(
      "/bin/sh",
      {"-c", "ulimit -f 1 && exec \"$0\" --to=pkcs8 --output=\"$1\"",
       KEY_RECAST, file},
      limited);
  EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
  EXPECT_EQ(read_file(file), "old\n");
  EXPECT_EQ(files(), "keys.pem\n");

  const std::string fifo = dir.path + "/in";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing, so that the reader never sees its end.
  int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, key.data(), key.size()),
            static_cast<ssize_t>(key.size()));
  program_setup waiting;
  waiting.input_path = fifo.c_str();
  waiting.wall_seconds = 60;
  r = run_program(
      "/usr/bin/timeout",
      {"-s", "TERM", "2", KEY_RECAST, "--to=pkcs8", "--output=" + file},
      waiting);
  close(writer);
  EXPECT_EQ(r.status, 124) << r.err; // timeout's: the command timed out
  EXPECT_EQ(read_file(file), "old\n");
  EXPECT_EQ(files(), "in\nkeys.pem\n");
}

// A private key is not written to a terminal; its public half is.
TEST(KeyRecastToTest, PrivateKeysAreNotWrittenToATerminal) {
  const std::string key = recast({"-x", E + "p256-sec1.pem"}).out;
  terminal_result tty =
      run_on_terminal(KEY_RECAST, {"--to=pkcs8"}, {{key, ""}});
  EXPECT_EQ(tty.run.status, 1);
  EXPECT_EQ(tty.run.err, "Refusing to write a private key to a terminal; use "
                         "--output=FILE or a redirection.\n");
  EXPECT_EQ(tty.run.out.find("PRIVATE KEY"), std::string::npos);
  tty = run_on_terminal(KEY_RECAST, {"--to=spki"}, {{key, ""}});
  EXPECT_EQ(tty.run.status, 0);
  EXPECT_EQ(tty.run.out, read_file(E + "p256-spki.pem"));
}

// The names in a directory, sorted, one per line.
std::string list_directory(const std::string &path) {
  return run_program("/bin/ls", {"-A", path}).out;
}

// A run that writes no key fails, and leaves the file of --output as it
// was: an empty input from a first command that failed would otherwise
// empty the file.
TEST(KeyRecastToTest, NoKeyLeavesTheOutputFileAsItWas) {
  temp_dir dir;
  const std::string file = dir.path + "/id_test";
  for (const char *input : {"", "; only a comment\n", " \n\t\n",
                            "Created: 20260101T000000\nKey:\nLabel: x\n"}) {
    SCOPED_TRACE(input);
    write_file(file, "the key\n");
    program_result r = recast({"--to=openssh", "--output=" + file}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No key found in the input.\n");
    EXPECT_EQ(read_file(file), "the key\n");
    EXPECT_EQ(list_directory(dir.path), "id_test\n");
  }
}

// --output renames a new file over a regular file only: a device, FIFO,
// socket or directory, and a symbolic link, dangling or not, stay as they
// are, and nothing is read.
TEST(KeyRecastToTest, OutputRefusesWhatIsNotARegularFile) {
  temp_dir dir;
  const std::string key = recast({"-x", E + "p256-sec1.pem"}).out;
  const std::string d = dir.path + "/";
  write_file(d + "target", "kept\n");
  ASSERT_EQ(mkfifo((d + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((d + "directory").c_str(), 0700), 0);
  ASSERT_EQ(symlink("target", (d + "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (d + "dangling").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string socket_path = d + "socket";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address),
            0);
  std::vector<std::pair<std::string, const char *>> refused = {
      {"fifo", "not a regular file"},   {"directory", "not a regular file"},
      {"socket", "not a regular file"}, {"link", "a symbolic link"},
      {"dangling", "a symbolic link"},
  };
  // The null device, made here: CI runs as root; elsewhere mknod is
  // refused and the row is skipped.
  if (mknod((d + "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    refused.push_back({"null", "not a regular file"});
  else
    fprintf(stderr, "mknod refused (%s): no row for a device\n",
            strerror(errno));
  const std::string before = list_directory(dir.path);
  for (const auto &[name, why] : refused) {
    SCOPED_TRACE(name);
    struct stat was, is;
    ASSERT_EQ(lstat((d + name).c_str(), &was), 0);
    program_result r = recast({"--to=pkcs8", "--output=" + d + name}, key);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Refusing to replace `" + d + name + "': " + why + ".\n");
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lstat((d + name).c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(is.st_mode, was.st_mode);
    EXPECT_EQ(list_directory(dir.path), before);
  }
  close(sock);
  EXPECT_EQ(read_file(d + "target"), "kept\n");
  // A file with a second link is replaced by a new file: the other name
  // keeps the old contents.
  ASSERT_EQ(link((d + "target").c_str(), (d + "second").c_str()), 0);
  program_result r = recast({"--to=pkcs8", "--output=" + d + "target"}, key);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d + "target"), read_file(E + "p256-pkcs8.pem"));
  EXPECT_EQ(read_file(d + "second"), "kept\n");
}

// Starts key-recast --to=pkcs8 --output=`file` on standard input from
// `fifo`, with every signal at its default action, waits until its new
// file stands beside `file`, sends `signal` and returns how the run ended:
// its exit status, or 128 and the signal.
int status_after_signal(const std::string &dir, const std::string &file,
                        const std::string &fifo, int signal) {
  pid_t pid = fork();
  if (pid == 0) {
    for (int s = 1; s < NSIG; s++)
      ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open(fifo.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0)
      _exit(126);
    std::string output = "--output=" + file;
    execl(KEY_RECAST, "key-recast", "--to=pkcs8", output.c_str(), nullptr);
    _exit(127);
  }
  if (pid < 0)
    return -1;
  std::string base = file.substr(file.rfind('/') + 1) + ".";
  auto new_file_stands = [&] {
    bool found = false;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *entry = readdir(d))
        found = found || strncmp(entry->d_name, base.c_str(), base.size()) == 0;
      closedir(d);
    }
    return found;
  };
  for (int i = 0; i < 3000 && !new_file_stands(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The key read and written to the new file, the run waits for more.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pid, signal);
  int status;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Every fatal signal a handler can catch removes the new file, and the run
// ends by the signal.
TEST(KeyRecastToTest, EveryFatalSignalRemovesTheNewFile) {
  temp_dir dir;
  const std::string file = dir.path + "/keys.pem";
  const std::string fifo = dir.path + "/in";
  const std::string key = recast({K + "rsa-private.pem"}).out;
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing, so that the reader never sees its end.
  int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  for (int signal : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                     SIGHUP, SIGTERM, SIGQUIT, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal));
    write_file(file, "old\n");
    ASSERT_EQ(write(writer, key.data(), key.size()),
              static_cast<ssize_t>(key.size()));
    EXPECT_EQ(status_after_signal(dir.path, file, fifo, signal), 128 + signal);
    EXPECT_EQ(read_file(file), "old\n");
    EXPECT_EQ(list_directory(dir.path), "in\nkeys.pem\n");
  }
  close(writer);
}

// With SIGXFSZ ignored, a write past the file size limit is a write error
// like any other; and with standard output closed, --output still writes.
TEST(KeyRecastToTest, OutputFileWritesFailOrSucceedAsWrites) {
  temp_dir dir;
  const std::string file = dir.path + "/keys.pem";
  const std::string key = recast({K + "rsa-private.pem"}).out;
  write_file(file, "old\n");
  program_setup setup;
  setup.input = key;
  program_result r =
      run_program("/bin/sh",
                  {"-c",
                   "trap '' XFSZ; ulimit -f 1 && exec \"$0\" --to=pkcs8 "
                   "--output=\"$1\"",
                   KEY_RECAST, file},
                  setup);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Write failed: File too large.\n");
  EXPECT_EQ(read_file(file), "old\n");
  EXPECT_EQ(list_directory(dir.path), "keys.pem\n");

  setup.close_output = true;
  r = run_program(KEY_RECAST, {"--to=pkcs8", "--output=" + file}, setup);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(file), read_file(K + "rsa-pkcs8.pem"));
}

// gpg-agent's own file of an OpenSSH P-521 key with a long comment, which
// it wraps inside the quoted string; and wraps inside a token, a quoted
// string and a hex string, each joined with nothing between.
TEST(KeyRecastToTest, GnuPgFilesJoinWrappedLinesAsGpgAgentDoes) {
  const std::string file = KEY_FIXTURES "/gnupg/p521-long-comment.key";
  program_result line = recast({"--to=ssh", file});
  EXPECT_EQ(line.err, "");
  EXPECT_EQ(line.out,
            type_and_key(read_file(E + "p521-openssh.pub")) +
                " a comment long enough that gpg-agent wraps it over more "
                "than one line of its key file, " +
                std::string(60, 'x') + "\n");
  EXPECT_EQ(recast({"--to=pkcs8", file}).out, read_file(E + "p521-pkcs8.pem"));
  const std::string q = std::string(64, '1');
  program_result wrapped =
      recast({"--to=ssh"}, "Key: (public-key (ecc (cur\n ve Ed255\n\t19) (q #" +
                               q.substr(0, 10) + "\n " + q.substr(10) +
                               "#)) (comment \"me@ex\n ample\"))\n");
  EXPECT_EQ(wrapped.err, "");
  EXPECT_EQ(wrapped.out,
            "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBERERERERERERERERERERERERERE"
            "RERERERERERERER me@example\n");
}

// A comment with a control character would add a line to a file of public
// keys, or escape sequences to a terminal: refused in every format,
// nothing written for its key, the keys before it kept.
TEST(KeyRecastToTest, CommentsWithControlCharactersAreRefused) {
  const std::string ed = recast({"-x", E + "ed25519-pkcs8.pem"}).out;
  auto with_comment = [&](const std::string &comment) {
    return ed.substr(0, ed.size() - 1) + "(7:comment" + atom(comment) + "))";
  };
  const std::string attack =
      "me@host\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBERERERERERERERERERERER"
      "ERERERERERERERERERERER attacker";
  for (const char *format :
       {"ssh", "openssh", "pkcs8", "spki", "traditional"}) {
    const std::string to = std::string("--to=") + format;
    const std::string first = recast({to}, ed).out;
    for (const std::string &comment :
         {attack, "a\rb"s, "\x1b[2Jclear"s, "nul\0"s, "tab\there"s, "del\x7f"s,
          "c1 \xc2\x85 next line"s, "c1 \xc2\x9b csi"s}) {
      SCOPED_TRACE(to + " " + comment);
      program_result r = recast({to}, ed + with_comment(comment));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Comment holds a control character; not written.\n");
      if (std::string(format) != "openssh")
        EXPECT_EQ(r.out, first);
      else
        EXPECT_EQ(r.out.find("-----END"), first.find("-----END"));
    }
    // Every other byte is kept as it is: UTF-8 letters, a no-break space.
    program_result r = recast({to}, with_comment("caf\xc3\xa9\xc2\xa0x"));
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(recast({"--to=ssh"}, with_comment("caf\xc3\xa9\xc2\xa0x")).out,
            type_and_key(read_file(E + "ed25519-openssh.pub")) +
                " caf\xc3\xa9\xc2\xa0x\n");
}

// A small RSA key, p 11 and q 7: n 77, e 7, d 13, and PKCS#1's a 3, b 1
// and c = 7^-1 mod 11 = 8; libgcrypt writes it with p 7, q 11 and
// u = 7^-1 mod 11.
std::string rsa(const std::string &n, const std::string &rest) {
  return "(private-key (rsa-pkcs1 (n #" + n + "#) (e #07#) " + rest + "))";
}
const std::string rsa_numbers = "(d #0d#) (p #0b#) (q #07#)";
const std::string small_rsa_der =
    der(0x30, der(0x02, "\x00"s) + der(0x02, "\x4d") + der(0x02, "\x07") +
                  der(0x02, "\x0d") + der(0x02, "\x0b") + der(0x02, "\x07") +
                  der(0x02, "\x03") + der(0x02, "\x01") + der(0x02, "\x08"));
const std::string not_a_key = "Not a key S-expression: ";

std::vector<cli_row> make_rows() {
  const std::string trad = "--to=traditional";
  const std::string p256 = recast({"-x", E + "p256-sec1.pem"}).out;
  const std::string ed_q = "(q #" + std::string(64, '1') + "#)";
  const std::string ed_d = "(d #" + std::string(64, '2') + "#)";
  const std::string ed_public =
      "(public-key (ecc (curve Ed25519) " + ed_q + "))";
  const std::string ed_line =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBERERERERERERERERERERERERERERER"
      "ERERERERERER";
  return {
      // Both vocabularies, and CRT values given or computed.
      {"ours_with_crt",
       {trad, "--der"},
       rsa("4d", rsa_numbers + " (a #03#) (b #01#) (c #08#)"),
       small_rsa_der,
       "",
       0},
      {"ours_without_crt",
       {trad, "--der"},
       rsa("4d", rsa_numbers),
       small_rsa_der,
       "",
       0},
      {"libgcrypt_rsa_primes_swapped",
       {trad, "--der"},
       "(private-key (rsa (n #4d#) (e #07#) (d #0d#) (p #07#) (q #0b#) "
       "(u #08#)))",
       small_rsa_der,
       "",
       0},
      {"numbers_unsigned_and_padded",
       {trad, "--der"},
       rsa("00004d", "(d #0d#) (p #000b#) (q #07#)"),
       small_rsa_der,
       "",
       0},
      {"wrong_crt_value",
       {trad},
       rsa("4d", rsa_numbers + " (a #04#)"),
       "",
       "Inconsistent RSA key.\n",
       1},
      {"wrong_d_right_crt_values",
       {trad},
       rsa("4d", "(d #0e#) (p #0b#) (q #07#) (a #03#) (b #01#) (c #08#)"),
       "",
       "Inconsistent RSA key.\n",
       1},
      // gcd(p - 1, q - 1) = 6: e d - 1 = 24 is a multiple of lcm(12, 6)
      // that no multiple of phi / 2 shows, so the values are checked mod
      // p - 1 and q - 1.
      {"crt_values_of_primes_sharing_three",
       {trad, "--der"},
       "(private-key (rsa-pkcs1 (n #5b#) (e #05#) (d #05#) (p #0d#) (q #07#) "
       "(a #05#) (b #05#) (c #02#)))",
       der(0x30, der(0x02, "\x00"s) + der(0x02, "\x5b") + der(0x02, "\x05") +
                     der(0x02, "\x05") + der(0x02, "\x0d") + der(0x02, "\x07") +
                     der(0x02, "\x05") + der(0x02, "\x05") + der(0x02, "\x02")),
       "",
       0},
      {"wrong_d_of_primes_sharing_three",
       {trad},
       "(private-key (rsa-pkcs1 (n #5b#) (e #05#) (d #06#) (p #0d#) (q #07#) "
       "(a #05#) (b #05#) (c #02#)))",
       "",
       "Inconsistent RSA key.\n",
       1},
      // gcd(p - 1, q - 1) = 82 = 2 * 41, beyond the small primes that
      // show e d = 1 mod lcm(p - 1, q - 1) at once: checked mod p - 1 and
      // q - 1, where a wrong d shows.
      {"crt_values_of_primes_sharing_41",
       {trad, "--der"},
       "(private-key (rsa-pkcs1 (n #ef99#) (e #05#) (d #01bb#) (p #02e3#) "
       "(q #53#) (a #01bb#) (b #21#) (c #01cf#)))",
       der(0x30, der(0x02, "\x00"s) + der(0x02, "\x00\xef\x99"s) +
                     der(0x02, "\x05") + der(0x02, "\x01\xbb") +
                     der(0x02, "\x02\xe3") + der(0x02, "\x53") +
                     der(0x02, "\x01\xbb") + der(0x02, "\x21") +
                     der(0x02, "\x01\xcf")),
       "",
       0},
      {"wrong_d_of_primes_sharing_41",
       {trad},
       "(private-key (rsa-pkcs1 (n #ef99#) (e #05#) (d #01bc#) (p #02e3#) "
       "(q #53#) (a #01bb#) (b #21#) (c #01cf#)))",
       "",
       "Inconsistent RSA key.\n",
       1},
      {"wrong_libgcrypt_u",
       {trad},
       "(private-key (rsa (n #4d#) (e #07#) (d #0d#) (p #07#) (q #0b#) "
       "(u #07#)))",
       "",
       "Inconsistent RSA key.\n",
       1},
      {"a_prime_of_two",
       {trad},
       "(private-key (rsa-pkcs1 (n #06#) (e #01#) (d #01#) (p #02#) "
       "(q #03#)))",
       "",
       "Inconsistent RSA key.\n",
       1},
      {"n_not_p_times_q",
       {trad},
       rsa("4e", rsa_numbers),
       "",
       "Inconsistent RSA key.\n",
       1},
      {"missing_d",
       {trad},
       rsa("4d", "(p #0b#) (q #07#)"),
       "",
       not_a_key + "missing `d'.\n",
       1},
      {"number_where_a_string_must_be",
       {trad},
       rsa("4d", "(d (x))"),
       "",
       not_a_key + "`d' is not a string.\n",
       1},
      {"duplicated_element",
       {trad},
       rsa("4d", "(e #07#)"),
       "",
       not_a_key + "duplicated `e'.\n",
       1},
      {"unknown_element",
       {trad},
       rsa("4d", "(z #01#)"),
       "",
       not_a_key + "unknown element `z'.\n",
       1},
      {"names_shown_printable",
       {trad},
       "(private-key (\"el\\ng\\t\" (p #07#)))",
       "",
       not_a_key + "unknown algorithm `el?g?'.\n",
       1},
      {"unknown_algorithm",
       {trad},
       "(private-key (elg (p #07#)))",
       "",
       not_a_key + "unknown algorithm `elg'.\n",
       1},
      {"not_a_key_list",
       {trad},
       "(certificate (x #01#))",
       "",
       not_a_key + "not a private-key or public-key list.\n",
       1},
      {"protected_gnupg_key",
       {trad},
       "(protected-private-key (rsa (n #4d#)))",
       "",
       "Protected or shadowed GnuPG keys cannot be converted; export the key "
       "in the clear first.\n",
       1},
      {"malformed_text",
       {trad},
       "(private-key",
       "",
       "Unexpected end of file.\n",
       1},
      // y is computed from a p of at most 10,000 bits.
      {"dsa_p_past_the_power_limit",
       {trad},
       "(private-key (dsa (p #01" + std::string(2500, '0') +
           "01#) (q #0b#) (g #04#) (x #03#)))",
       "",
       "Key too costly to derive or compute.\n",
       1},
      {"dsa_y_of_another_key",
       {trad},
       "(private-key (dsa (p #17#) (q #0b#) (g #04#) (y #05#) (x #03#)))",
       "",
       "Inconsistent DSA key.\n",
       1},
      // g a multiple of p makes y 0, which no reader takes.
      {"dsa_g_not_below_p",
       {trad},
       "(private-key (dsa (p #17#) (q #0b#) (g #2e#) (x #03#)))",
       "",
       "Inconsistent DSA key.\n",
       1},
      {"dsa_public_y_zero",
       {"--to=spki"},
       "(public-key (dsa (p #17#) (q #0b#) (g #04#) (y #00#)))",
       "",
       "Inconsistent DSA key.\n",
       1},
      {"unknown_curve",
       {trad},
       "(private-key (ecc (curve brainpoolP256r1) (d #01#)))",
       "",
       "Unsupported elliptic curve `brainpoolP256r1'.\n",
       1},
      // The fixture's point beside the scalar 1, whose point is the base.
      {"ec_public_key_of_another_key",
       {trad},
       "(11:private-key(3:ecc(5:curve8:nistp256)(1:q65:" +
           p256.substr(p256.find("(1:q65:") + 7, 65) + ")(1:d1:\x01)))",
       "",
       "Public key does not match the private key.\n",
       1},
      {"ec_point_off_the_curve",
       {"--to=spki"},
       "(public-key (ecc (curve \"NIST P-256\") (q #0400#)))",
       "",
       "Invalid EC public key.\n",
       1},
      {"no_openssh_form",
       {"--to=openssh"},
       recast({"-x", E + "x448-pkcs8.pem"}).out,
       "",
       "No openssh form for this key.\n",
       1},
      // A public key is checked before its form is looked for.
      {"public_key_checked_before_its_form",
       {"--to=ssh"},
       "(public-key (rsa-pkcs1 (n #4e#) (e #07#)))",
       "",
       "Inconsistent RSA key.\n",
       1},
      {"no_ssh_form",
       {"--to=ssh"},
       recast({"-x", E + "ed448-spki.pem"}).out,
       "",
       "No ssh form for this key.\n",
       1},
      {"keys_before_a_failure_stay_written",
       {"--to=spki"},
       p256 + "(public-key (foo))",
       read_file(E + "p256-spki.pem"),
       not_a_key + "unknown algorithm `foo'.\n",
       1},
      {"comment_on_the_public_line",
       {"--to=ssh"},
       "(public-key (ecc (curve Ed25519) (q #" + std::string(64, '1') +
           "#)) (comment \"me@example\"))",
       "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBERERERERERERERERERERERERERERER"
       "ERERERERERER me@example\n",
       "",
       0},

      // Nothing converted is a failure, not an empty success.
      {"no_key_in_an_empty_input",
       {"--to=ssh"},
       "",
       "",
       "No key found in the input.\n",
       1},
      {"no_key_among_comments",
       {"--to=pkcs8"},
       "; a comment\n\n",
       "",
       "No key found in the input.\n",
       1},
      {"no_key_in_gnupg_key",
       {"--to=pkcs8"},
       "Created: 1\nKey:\n",
       "",
       "No key found in the input.\n",
       1},
      // gpg-agent reads one Key: of one key.
      {"gnupg_key_given_twice",
       {"--to=ssh"},
       "Key: " + ed_public + "\nKey: " + ed_public + "\n",
       "",
       not_a_key + "`Key' given twice.\n",
       1},
      {"gnupg_two_keys_in_key",
       {"--to=ssh"},
       "Key: " + ed_public + "\n " + ed_public + "\n",
       "",
       not_a_key + "more than one key in `Key'.\n",
       1},
      // What libgcrypt refuses, or reads otherwise.
      {"unknown_flag",
       {"--to=ssh"},
       "(public-key (ecc (curve Ed25519) (flags eddsa param junk) " + ed_q +
           "))",
       "",
       not_a_key + "unknown flag `junk'.\n",
       1},
      {"known_flags",
       {"--to=ssh"},
       "(public-key (ecc (curve Ed25519) (flags eddsa djb-tweak param comp "
       "nocomp) " +
           ed_q + "))",
       ed_line + "\n",
       "",
       0},
      {"hint_on_a_number",
       {trad, "--der"},
       rsa("4d", "(d [4:hint]#0d#) (p #0b#) (q #07#)"),
       "",
       not_a_key + "display hint in `d'.\n",
       1},
      {"hint_on_a_name",
       {trad, "--der"},
       rsa("4d", "([1:x]d #0d#) (p #0b#) (q #07#)"),
       "",
       not_a_key + "display hint in `d'.\n",
       1},
      {"hint_on_the_algorithm",
       {"--to=ssh"},
       "(public-key ([1:x]ecc (curve Ed25519) " + ed_q + "))",
       "",
       not_a_key + "display hint in `ecc'.\n",
       1},
      {"ed25519_private_without_eddsa_flag",
       {"--to=pkcs8"},
       "(private-key (ecc (curve Ed25519) " + ed_d + "))",
       "",
       not_a_key + "Ed25519 needs `(flags eddsa)'.\n",
       1},
      {"eddsa_name_is_not_the_flag",
       {"--to=pkcs8"},
       "(private-key (eddsa (curve Ed25519) (flags param) " + ed_d + "))",
       "",
       not_a_key + "Ed25519 needs `(flags eddsa)'.\n",
       1},
      {"ed25519_public_without_flags",
       {"--to=ssh"},
       "(public-key (eddsa (curve Ed25519) " + ed_q + "))",
       ed_line + "\n",
       "",
       0},
      {"comments_around_keys",
       {"--to=spki"},
       "; before\n" + p256 + "; after\n",
       read_file(E + "p256-spki.pem"),
       "",
       0},

      // The command line.
      {"to_with_x",
       {"--to=pkcs8", "-x"},
       "",
       "",
       "The --to option cannot be combined with -x.\n",
       1},
      {"to_with_base64",
       {"-b", "--to=pkcs8"},
       "",
       "",
       "The --to option cannot be combined with -b.\n",
       1},
      {"to_with_a_type",
       {"--to=pkcs8", "--private-key-info"},
       "",
       "",
       "The --to option cannot be combined with --private-key-info.\n",
       1},
      {"unknown_format",
       {"--to=pem"},
       "",
       "",
       "Unknown output format `pem'.\n",
       1},
      {"der_with_ssh",
       {"--to=ssh", "--der"},
       "",
       "",
       "The --der option cannot be used with --to=ssh.\n",
       1},
      {"der_needs_to", {"--der"}, "", "", "The --der option needs --to.\n", 1},
      {"prefixes_take_only_free_names",
       {"--t=spki", "--d"},
       p256,
       recast({"--to=spki", "--der"}, p256).out,
       "",
       0},
  };
}

class KeyRecastToTable : public testing::TestWithParam<cli_row> {};

TEST_P(KeyRecastToTable, Run) {
  const cli_row &row = GetParam();
  program_result r = recast(row.args, row.input);
  EXPECT_EQ(r.out, row.out);
  EXPECT_EQ(r.err, row.err);
  EXPECT_EQ(r.status, row.status);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyRecastToTable,
                         testing::ValuesIn(make_rows()), cli_row_name);

} // namespace
