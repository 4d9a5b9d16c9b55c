// kestrel-digest: prints the message digest of files or of standard input.
// With -j, worker threads digest named files while the main thread prints
// the results in order; nothing else in the program uses threads.
#include <getopt.h>
#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cryptolib/kestrel.h"
#include "tools/misc.h"

namespace {

constexpr size_t read_buffer_size = 16384;

constexpr int opt_help = 768;
constexpr int opt_raw = 769;
constexpr int opt_list = 770;
constexpr int opt_check = 771;
constexpr int opt_quiet = 772;

// The most worker threads -j may ask for.
constexpr unsigned max_jobs = 1024;

constexpr option long_options[] = {
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, 'V'},
    {"algorithm", required_argument, nullptr, 'a'},
    {"length", required_argument, nullptr, 'l'},
    {"list", no_argument, nullptr, opt_list},
    {"raw", no_argument, nullptr, opt_raw},
    {"check", no_argument, nullptr, opt_check},
    {"quiet", no_argument, nullptr, opt_quiet},
    {"jobs", required_argument, nullptr, 'j'},
    {nullptr, 0, nullptr, 0},
};

constexpr char usage_text[] =
    "kestrel-digest -a ALGORITHM [OPTIONS] [FILE ...]\n"
    "Options:\n"
    "  --help              Show this help.\n"
    "  -V, --version       Show version information.\n"
    "  --list              List supported hash algorithms.\n"
    "  -a, --algorithm=ALG Hash algorithm to use.\n"
    "  -l, --length=LENGTH Desired digest length (octets)\n"
    "  --raw               Raw binary output.\n";

void list_algorithms() {
  printf("%10s digestsize (internal block size), in units of octets\n", "name");
  for (const hash_algorithm *const *a = kestrel_hashes; *a != nullptr; a++)
    printf("%10s %d (%d)\n", (*a)->name, static_cast<int>((*a)->digest_size),
           static_cast<int>((*a)->block_size));
}

// The descriptor whose name is exactly `name`, or null.
const hash_algorithm *find_algorithm(const char *name) {
  for (const hash_algorithm *const *a = kestrel_hashes; *a != nullptr; a++)
    if (strcmp((*a)->name, name) == 0)
      return *a;
  return nullptr;
}

// Feeds the whole stream into an initialised context. False on a read
// error, whose bytes are not hashed.
bool hash_file(const hash_algorithm *algorithm, void *context, FILE *stream) {
  uint8_t buffer[read_buffer_size];
  for (;;) {
    size_t n = fread(buffer, 1, sizeof buffer, stream);
    if (ferror(stream))
      return false;
    algorithm->update(context, static_cast<uint32_t>(n), buffer);
    if (feof(stream))
      return true;
  }
}

// Prints a digest: raw bytes, or groups of 16 hexadecimal digits and the
// algorithm's name.
void print_digest(const hash_algorithm *algorithm, uint32_t length, bool raw,
                  const uint8_t *digest) {
  if (raw) {
    fwrite(digest, 1, length, stdout);
    return;
  }
  uint8_t text[17];
  uint32_t i = 0;
  for (; length - i > 8; i += 8) {
    kestrel_base16_encode_update(text, 8, digest + i);
    text[16] = 0;
    printf("%s ", reinterpret_cast<char *>(text));
  }
  kestrel_base16_encode_update(text, length - i, digest + i);
  text[2 * (length - i)] = 0;
  printf("%s %s\n", reinterpret_cast<char *>(text), algorithm->name);
}

// Hashes one stream and prints its digest. False, with errno from the
// failed read and nothing printed, when reading failed.
bool digest_file(const hash_algorithm *algorithm, uint32_t length, bool raw,
                 FILE *stream) {
  void *context = xalloc(algorithm->context_size);
  auto *digest = static_cast<uint8_t *>(xalloc(length));
  algorithm->init(context);
  bool read = hash_file(algorithm, context, stream);
  int saved = errno;
  if (read) {
    algorithm->digest(context, length, digest);
    print_digest(algorithm, length, raw, digest);
  }
  free(digest);
  free(context);
  errno = saved;
  return read;
}

// What became of a named file: digested, or the step that failed.
enum class file_outcome { digested, cannot_open, cannot_read };

// Reads until the buffer is full or the file ends: the bytes read, or -1
// with errno when a read fails.
ssize_t read_fully(int fd, uint8_t *buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Opens, hashes and closes the named file, writing the first `length`
// bytes of its digest; `error` gets errno of a failed step. It reads
// through the descriptor itself, not stdio, which keeps every open stream
// on one list behind one lock that the workers, opening many small files,
// would queue for; the calls, and so the errors, are those of fopen and
// fread. With `stop`, it gives up, as a failed read, once that is set.
file_outcome digest_named_file(const hash_algorithm *algorithm,
                               uint32_t length, const char *name,
                               void *context, uint8_t *digest, int *error,
                               const std::atomic<bool> *stop = nullptr) {
  int fd = open(name, O_RDONLY);
  if (fd < 0) {
    *error = errno;
    return file_outcome::cannot_open;
  }
  uint8_t buffer[read_buffer_size];
  algorithm->init(context);
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      close(fd);
      return file_outcome::cannot_read;
    }
    ssize_t n = read_fully(fd, buffer, sizeof buffer);
    if (n < 0) {
      *error = errno;
      close(fd);
      return file_outcome::cannot_read;
    }
    algorithm->update(context, static_cast<uint32_t>(n), buffer);
    if (static_cast<size_t>(n) < sizeof buffer)
      break;
  }
  close(fd);
  algorithm->digest(context, length, digest);
  return file_outcome::digested;
}

// Waits for `ready` by spinning for at most `budget`: true when it came.
// Waking a sleeping thread can cost tens of microseconds, more than the
// other side usually takes to answer; but a spinner that holds the core
// the other side needs only delays it, so callers spin only when every
// thread has a core of its own, or nearly.
template <typename Ready>
bool spin_until(std::chrono::microseconds budget, Ready ready) {
  if (budget.count() == 0)
    return ready();
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int i = 0; i < 64; i++) {
      if (ready())
        return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    }
    if (std::chrono::steady_clock::now() - start > budget)
      return ready();
  }
}

// The cores this process may run on, as taskset leaves them.
unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  return static_cast<unsigned>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

// One file for a worker: filled in by the main thread, digested by a
// worker, then used by the main thread in the order the files were given.
struct digest_job {
  std::string name;
  const hash_algorithm *algorithm;
  uint32_t length;
  unsigned malformed_line; // nonzero: no file, a list line to report
  uint8_t expected[kestrel_max_digest_size]; // --check: the line's digest
  // The worker's result.
  file_outcome outcome;
  int error;
  uint8_t digest[kestrel_max_digest_size];
  std::atomic<uint32_t> done; // nonzero once the worker is done with it
};

// Worker threads and the ring of jobs they take in order. The ring holds
// a few jobs per worker, so results wait as digests, never as file
// contents, and no file is opened far ahead of the one being printed.
// Only the main thread queues jobs, uses their results, writes output or
// messages, and ends the run, which it does only after stop().
//
// A small file takes a few microseconds, less than putting a thread to
// sleep and waking it. So the threads meet through atomics alone, and
// sleep on them only when there is nothing to do: jobs reach the workers
// in batches, and once the ring is full the main thread waits for a batch
// of results, not for each.
class digest_pool {
public:
  explicit digest_pool(unsigned workers)
      : slots_(8 * size_t{workers}), batch_(slots_.size() / 2),
        spin_(workers + 1 <= usable_cores() * 5 / 4 ? 50 : 0) {
    size_t context_size = 0;
    for (const hash_algorithm *const *a = kestrel_hashes; *a != nullptr; a++)
      context_size = std::max(context_size, size_t{(*a)->context_size});
    contexts_.resize(workers);
    for (void *&context : contexts_)
      context = xalloc(context_size);
    try {
      for (void *context : contexts_)
        threads_.emplace_back([this, context] { work(context); });
    } catch (const std::system_error &e) {
      stop();
      die("Cannot start a thread: %s\n", e.what());
    }
  }
  ~digest_pool() { stop(); }
  digest_pool(const digest_pool &) = delete;
  digest_pool &operator=(const digest_pool &) = delete;

  bool empty() const { return head_ == filled_; }

  // Whether the caller must use the oldest results before it queues
  // more: from the moment the ring is full until a batch is free.
  bool full() {
    if (filled_ - head_ == slots_.size())
      draining_ = true;
    else if (filled_ - head_ <= slots_.size() - batch_)
      draining_ = false;
    return draining_;
  }

  // The job to fill in next, when the ring is not full.
  digest_job &next() { return slot(filled_); }

  // Queues the job from next(); the workers see it with its batch.
  void queue() {
    slot(filled_).done.store(0, std::memory_order_relaxed);
    filled_++;
    if (filled_ - tail_.load(std::memory_order_relaxed) >= batch_)
      publish();
  }

  // The oldest queued job, once it is done; the ring must not be empty.
  digest_job &oldest() {
    publish();
    if (draining_ && !slot(head_).done.load(std::memory_order_acquire)) {
      // Sleep until half the batch is done: jobs are taken in order, so
      // the ones before it are then done or nearly so, and the workers
      // still have the rest of the ring to go on with.
      wait_until_done(std::min(head_ + batch_ / 2, filled_) - 1);
    }
    wait_until_done(head_);
    return slot(head_);
  }

  // Frees the oldest job's place.
  void pop() { head_++; }

  // Stops the workers, abandoning the jobs they hold, and waits for them.
  void stop() {
    stopping_.store(true);
    wake_workers();
    for (std::thread &t : threads_)
      t.join();
    threads_.clear();
    for (void *context : contexts_)
      free(context);
    contexts_.clear();
  }

private:
  digest_job &slot(size_t index) { return slots_[index % slots_.size()]; }

  void wait_until_done(size_t index) {
    std::atomic<uint32_t> &done = slot(index).done;
    if (!spin_until(spin_, [&] { return done.load(std::memory_order_acquire); }))
      done.wait(0, std::memory_order_acquire);
  }

  // Hands the queued jobs to the workers. One sleeper is woken; each
  // worker that takes a job and sees more wakes the next, so no more
  // wake than there are jobs for.
  void publish() {
    if (tail_.load(std::memory_order_relaxed) == filled_)
      return;
    tail_.store(filled_, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_one();
  }

  void wake_workers() {
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
  }

  // The next published job, or false when there is none.
  bool claim(size_t *index) {
    *index = claimed_.load(std::memory_order_relaxed);
    while (*index < tail_.load(std::memory_order_acquire))
      if (claimed_.compare_exchange_weak(*index, *index + 1,
                                         std::memory_order_relaxed))
        return true;
    return false;
  }

  void work(void *context) {
    for (;;) {
      uint32_t generation = generation_.load(std::memory_order_acquire);
      if (stopping_.load(std::memory_order_relaxed))
        return;
      size_t index;
      if (!spin_until(spin_, [&] { return claim(&index); })) {
        generation_.wait(generation, std::memory_order_acquire);
        continue;
      }
      if (index + 1 < tail_.load(std::memory_order_relaxed))
        generation_.notify_one();
      digest_job &job = slot(index);
      if (job.malformed_line == 0)
        job.outcome = digest_named_file(
            job.algorithm, job.length, job.name.c_str(), context, job.digest,
            &job.error, &stopping_);
      job.done.store(1, std::memory_order_release);
      job.done.notify_one();
    }
  }

  std::vector<digest_job> slots_;
  const size_t batch_;
  const std::chrono::microseconds spin_; // before sleeping; 0: none
  std::vector<void *> contexts_; // one hash context for each worker
  std::vector<std::thread> threads_;
  // Job numbers: below head_ used, below claimed_ taken by a worker, below
  // tail_ published, below filled_ filled in. head_, filled_ and
  // draining_ are the main thread's alone.
  size_t head_ = 0, filled_ = 0;
  bool draining_ = false;
  std::atomic<size_t> claimed_ = 0, tail_ = 0;
  std::atomic<uint32_t> generation_ = 0; // moves on at each publish, and stop
  std::atomic<bool> stopping_ = false;
};

// Prints one job's digest as the serial run would, or ends the run with
// the serial run's message.
void print_job(digest_pool &pool, const digest_job &job, bool raw) {
  const char *name = job.name.c_str();
  if (job.outcome == file_outcome::cannot_open) {
    pool.stop();
    die("Cannot open `%s': %s\n", name, strerror(job.error));
  }
  printf("%s: ", name);
  if (job.outcome == file_outcome::cannot_read) {
    pool.stop();
    die("Reading `%s' failed: %s\n", name, strerror(job.error));
  }
  print_digest(job.algorithm, job.length, raw, job.digest);
}

// A second thread that reads a file ahead, into a small ring of buffers,
// while the caller hashes what it has read: for a single large file, the
// copy out of the page cache overlaps the hashing.
class read_ahead {
public:
  explicit read_ahead(int fd)
      : fd_(fd), spin_(2 <= usable_cores() * 5 / 4 ? 50 : 0) {
    for (piece &p : ring_) {
      p.bytes = static_cast<uint8_t *>(xalloc(piece_size));
      p.state.store(empty);
    }
    try {
      reader_ = std::thread([this] { read_all(); });
    } catch (const std::system_error &e) {
      die("Cannot start a thread: %s\n", e.what());
    }
  }
  ~read_ahead() {
    reader_.join();
    for (piece &p : ring_)
      free(p.bytes);
  }
  read_ahead(const read_ahead &) = delete;
  read_ahead &operator=(const read_ahead &) = delete;

  // The next piece of the file; false at the end of the file or after a
  // failed read, whose errno is then in `error`.
  bool next(const uint8_t **bytes, uint32_t *size) {
    piece &p = ring_[taken_ % pieces];
    wait_while(p.state, empty);
    int32_t state = p.state.load(std::memory_order_acquire);
    if (state == end)
      return false;
    *bytes = p.bytes;
    *size = static_cast<uint32_t>(state);
    return true;
  }

  // Gives the piece from next() back to the reader.
  void release() {
    piece &p = ring_[taken_++ % pieces];
    p.state.store(empty, std::memory_order_release);
    p.state.notify_one();
  }

  int error = 0; // the reader's; read it after next() returned false

private:
  static constexpr size_t pieces = 4;
  static constexpr uint32_t piece_size = 1 << 18;
  static constexpr int32_t empty = -1, end = -2; // else the bytes held

  struct piece {
    std::atomic<int32_t> state;
    uint8_t *bytes;
  };

  // Waits until `state` is not `value`.
  void wait_while(std::atomic<int32_t> &state, int32_t value) {
    auto ready = [&] {
      return state.load(std::memory_order_acquire) != value;
    };
    if (!spin_until(spin_, ready))
      while (!ready())
        state.wait(value, std::memory_order_acquire);
  }

  void read_all() {
    for (size_t k = 0;; k++) {
      piece &p = ring_[k % pieces];
      for (int32_t state; (state = p.state.load()) != empty;)
        wait_while(p.state, state);
      ssize_t got = read_fully(fd_, p.bytes, piece_size);
      if (got < 0)
        error = errno;
      bool last = got <= 0;
      p.state.store(last ? end : static_cast<int32_t>(got),
                    std::memory_order_release);
      p.state.notify_one();
      if (last)
        return;
    }
  }

  const int fd_;
  const std::chrono::microseconds spin_;
  piece ring_[pieces];
  size_t taken_ = 0; // pieces the caller has had
  std::thread reader_;
};

// Digests one named file with the reading ahead of a second thread, and
// prints it, or ends the run, as the serial run would.
void digest_file_reading_ahead(const char *name,
                               const hash_algorithm *algorithm,
                               uint32_t length, bool raw) {
  int fd = open(name, O_RDONLY);
  if (fd < 0)
    die("Cannot open `%s': %s\n", name, strerror(errno));
  printf("%s: ", name);
  void *context = xalloc(algorithm->context_size);
  algorithm->init(context);
  int error;
  {
    read_ahead reader(fd);
    const uint8_t *bytes;
    uint32_t size;
    while (reader.next(&bytes, &size)) {
      algorithm->update(context, size, bytes);
      reader.release();
    }
    error = reader.error;
  }
  close(fd);
  if (error != 0)
    die("Reading `%s' failed: %s\n", name, strerror(error));
  uint8_t digest[kestrel_max_digest_size];
  algorithm->digest(context, length, digest);
  free(context);
  print_digest(algorithm, length, raw, digest);
}

// Digests the named files with up to `workers` threads, printing in the
// order of the names.
void digest_files_in_parallel(char *const *names, size_t count,
                              const hash_algorithm *algorithm,
                              uint32_t length, bool raw, unsigned workers) {
  if (count == 1) {
    digest_file_reading_ahead(names[0], algorithm, length, raw);
    return;
  }
  digest_pool pool(static_cast<unsigned>(std::min<size_t>(workers, count)));
  for (size_t i = 0; i < count; i++) {
    if (pool.full()) {
      print_job(pool, pool.oldest(), raw);
      pool.pop();
    }
    digest_job &job = pool.next();
    job.name = names[i];
    job.algorithm = algorithm;
    job.length = length;
    job.malformed_line = 0;
    pool.queue();
  }
  while (!pool.empty()) {
    print_job(pool, pool.oldest(), raw);
    pool.pop();
  }
}

// What a check of digest lists found, over all the lists.
struct check_counts {
  unsigned lines;       // lines read but blank ones, well-formed or not
  unsigned mismatched;  // files whose digest differs
  unsigned unreadable;  // files that could not be opened or read
  unsigned malformed;   // lines not of the form kestrel-digest prints
  unsigned lists;       // lists that could not be opened or read
  unsigned unformatted; // lists read whole without one well-formed line
};

// One digest line split up: the file's name, the digest's bytes and the
// algorithm.
struct digest_line {
  char *name; // in the line's own storage
  uint8_t digest[kestrel_max_digest_size];
  uint32_t length;
  const hash_algorithm *algorithm;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The bytes of the even number of hexadecimal digits at `hex`, into
// `out`; false at a non-digit.
bool read_hex(const char *hex, size_t digits, uint8_t *out) {
  for (size_t i = 0; i < digits; i += 2) {
    int high = hex_value(hex[i]), low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0)
      return false;
    out[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// The last occurrence of ": " in the `length` bytes at `text`, or null.
char *find_last_separator(char *text, size_t length) {
  for (size_t i = length; i >= 2; i--)
    if (text[i - 2] == ':' && text[i - 1] == ' ')
      return text + i - 2;
  return nullptr;
}

// Splits a line (without its line feed, zero-terminated) as kestrel-digest
// prints it for a named file: NAME, ": ", groups of 16 hexadecimal digits
// and a last group of 2 to 16, each followed by one space, then the
// algorithm's name. The name is what stands before the last ": ", so it
// may hold ": " itself; it is cut off in place. False for any other
// shape, an unknown algorithm, one other than `only` when that is given,
// or more digest bytes than the algorithm has.
bool parse_digest_line(char *line, size_t length, const hash_algorithm *only,
                       digest_line *out) {
  char *split = find_last_separator(line, length);
  char *space = strrchr(line, ' ');
  if (split == nullptr || space == nullptr || space < split + 2 ||
      strlen(line) != length)
    return false;
  out->algorithm = find_algorithm(space + 1);
  if (out->algorithm == nullptr || (only && out->algorithm != only))
    return false;
  // The groups, each with the space after it, lie in [split + 2, space].
  out->length = 0;
  for (char *at = split + 2; at <= space;) {
    char *end = strchr(at, ' ');
    size_t digits = static_cast<size_t>(end - at);
    bool last = end == space;
    if (digits == 0 || digits % 2 != 0 || digits > 16 ||
        (!last && digits != 16) ||
        out->length + digits / 2 > out->algorithm->digest_size)
      return false;
    if (!read_hex(at, digits, out->digest + out->length))
      return false;
    out->length += static_cast<uint32_t>(digits / 2);
    at = end + 1;
  }
  if (out->length == 0)
    return false;
  *split = '\0';
  out->name = line;
  return true;
}

// The lines other tools write name an algorithm by a tag of their own,
// matched without regard to case.
struct algorithm_tag {
  const char *tag;
  const hash_algorithm *algorithm;
};

// sha256sum --tag, md5sum --tag, b2sum --tag.
const algorithm_tag bsd_tags[] = {
    {"MD5", &kestrel_md5},
    {"SHA1", &kestrel_sha1},
    {"SHA224", &kestrel_sha224},
    {"SHA256", &kestrel_sha256},
    {"SHA384", &kestrel_sha384},
    {"SHA512", &kestrel_sha512},
    {"RIPEMD160", &kestrel_ripemd160},
    {"BLAKE2b", &kestrel_blake2b512},
    {"BLAKE2s", &kestrel_blake2s256},
    {nullptr, nullptr},
};

// openssl dgst.
const algorithm_tag openssl_tags[] = {
    {"MD5", &kestrel_md5},
    {"SHA1", &kestrel_sha1},
    {"SHA2-224", &kestrel_sha224},
    {"SHA2-256", &kestrel_sha256},
    {"SHA2-384", &kestrel_sha384},
    {"SHA2-512", &kestrel_sha512},
    {"RIPEMD-160", &kestrel_ripemd160},
    {"BLAKE2B-512", &kestrel_blake2b512},
    {"BLAKE2S-256", &kestrel_blake2s256},
    {nullptr, nullptr},
};

// The algorithm whose tag is the `length` bytes at `tag`, or null.
const hash_algorithm *find_tag(const algorithm_tag *tags, const char *tag,
                               size_t length) {
  for (const algorithm_tag *t = tags; t->tag; t++)
    if (strlen(t->tag) == length && strncasecmp(t->tag, tag, length) == 0)
      return t->algorithm;
  return nullptr;
}

// Reads the whole digest of out->algorithm from the `count` hexadecimal
// digits at `hex`; false for any other count or a non-digit.
bool read_full_digest(const char *hex, size_t count, digest_line *out) {
  if (count != 2 * size_t{out->algorithm->digest_size})
    return false;
  if (!read_hex(hex, count, out->digest))
    return false;
  out->length = out->algorithm->digest_size;
  return true;
}

// The last occurrence of the `n` bytes of `pattern` in [from, end), or
// null.
char *find_last(char *from, char *end, const char *pattern, size_t n) {
  for (size_t i = static_cast<size_t>(end - from); i >= n; i--)
    if (memcmp(from + i - n, pattern, n) == 0)
      return from + i - n;
  return nullptr;
}

// "ALG (NAME) = HEX" or, with `openssl`, "ALG(NAME)= HEX": the tag runs to
// the first parenthesis, the name to the last ") = " (or ")= "). The name
// is cut off in place on success.
bool parse_tagged_line(char *line, size_t length, bool openssl,
                       const hash_algorithm *only, digest_line *out) {
  char *end = line + length;
  const char *open = openssl ? "(" : " (";
  char *tag_end = strstr(line, open);
  if (tag_end == nullptr)
    return false;
  char *name = tag_end + strlen(open);
  const char *close = openssl ? ")= " : ") = ";
  char *name_end = find_last(name, end, close, strlen(close));
  if (name_end == nullptr || name_end == name)
    return false;
  out->algorithm = find_tag(openssl ? openssl_tags : bsd_tags, line,
                            static_cast<size_t>(tag_end - line));
  if (out->algorithm == nullptr || (only && out->algorithm != only))
    return false;
  char *hex = name_end + strlen(close);
  if (!read_full_digest(hex, static_cast<size_t>(end - hex), out))
    return false;
  *name_end = '\0';
  out->name = name;
  return true;
}

// "HEX  NAME" or "HEX *NAME", as sha256sum and friends write them; the
// algorithm is `only`, which such a line needs.
bool parse_plain_line(char *line, size_t length, const hash_algorithm *only,
                      digest_line *out) {
  if (only == nullptr)
    return false;
  size_t digits = 0;
  while (digits < length && hex_value(line[digits]) >= 0)
    digits++;
  if (length - digits < 3 || line[digits] != ' ' ||
      (line[digits + 1] != ' ' && line[digits + 1] != '*'))
    return false;
  out->algorithm = only;
  if (!read_full_digest(line, digits, out))
    return false;
  out->name = line + digits + 2;
  return true;
}

// Undoes the escapes of a name that coreutils marks with a leading
// backslash, in place: "\\" for a backslash and "\n" for a line feed.
// False for any other escape.
bool unescape_name(char *name) {
  char *out = name;
  for (const char *in = name; *in; in++) {
    if (*in != '\\') {
      *out++ = *in;
      continue;
    }
    in++;
    if (*in == '\\')
      *out++ = '\\';
    else if (*in == 'n')
      *out++ = '\n';
    else
      return false;
  }
  *out = '\0';
  return true;
}

// A line as another tool writes it: the BSD tag style, openssl dgst's, or
// the plain "HEX  NAME"; each may begin with a backslash that marks an
// escaped name.
bool parse_other_line(char *line, size_t length, const hash_algorithm *only,
                      digest_line *out) {
  bool escaped = length > 0 && line[0] == '\\';
  char *text = line + escaped;
  size_t n = length - escaped;
  if (!parse_tagged_line(text, n, false, only, out) &&
      !parse_tagged_line(text, n, true, only, out) &&
      !parse_plain_line(text, n, only, out))
    return false;
  return !escaped || unescape_name(out->name);
}

// Reports one file of a list as the check found it: NAME: OK (unless
// quiet) or NAME: FAILED, with the reason on standard error when the file
// could not be opened or read.
void report_check(const char *name, file_outcome outcome, int error,
                  const uint8_t *digest, const uint8_t *expected,
                  uint32_t length, bool quiet, check_counts *counts) {
  if (outcome != file_outcome::digested) {
    if (outcome == file_outcome::cannot_open)
      werror("Cannot open `%s': %s\n", name, strerror(error));
    else
      werror("Reading `%s' failed: %s\n", name, strerror(error));
    printf("%s: FAILED\n", name);
    counts->unreadable++;
  } else if (memcmp(digest, expected, length) != 0) {
    printf("%s: FAILED\n", name);
    counts->mismatched++;
  } else if (!quiet) {
    printf("%s: OK\n", name);
  }
}

// Checks one file against its line.
void check_file(const digest_line &line, bool quiet, check_counts *counts) {
  void *context = xalloc(line.algorithm->context_size);
  uint8_t digest[kestrel_max_digest_size];
  int error = 0;
  file_outcome outcome = digest_named_file(line.algorithm, line.length,
                                           line.name, context, digest, &error);
  free(context);
  report_check(line.name, outcome, error, digest, line.digest, line.length,
               quiet, counts);
}

void report_malformed(const char *list_name, unsigned number,
                      check_counts *counts) {
  werror("%s:%u: improperly formatted digest line\n", list_name, number);
  counts->malformed++;
}

// Reports the oldest job of a check in parallel, then frees its place.
void finish_check_job(digest_pool &pool, const char *list_name, bool quiet,
                      check_counts *counts) {
  const digest_job &job = pool.oldest();
  if (job.malformed_line != 0)
    report_malformed(list_name, job.malformed_line, counts);
  else
    report_check(job.name.c_str(), job.outcome, job.error, job.digest,
                 job.expected, job.length, quiet, counts);
  pool.pop();
}

// Checks every line of one list; `list_name` names it in messages. With a
// pool, the files are digested by its workers and every report keeps the
// order of the lines.
void check_list(FILE *list, const char *list_name, const hash_algorithm *only,
                bool quiet, digest_pool *pool, check_counts *counts) {
  char *text = nullptr;
  size_t room = 0;
  ssize_t n;
  unsigned number = 0;
  unsigned well_formed = 0;
  digest_line line;
  while ((n = getline(&text, &room, list)) >= 0) {
    number++;
    auto length = static_cast<size_t>(n);
    if (length > 0 && text[length - 1] == '\n')
      text[--length] = '\0';
    if (length > 0 && text[length - 1] == '\r')
      text[--length] = '\0';
    if (length == 0)
      continue; // a blank line is neither checked nor counted
    counts->lines++;
    bool parsed = parse_digest_line(text, length, only, &line) ||
                  parse_other_line(text, length, only, &line);
    if (parsed)
      well_formed++;
    if (pool == nullptr) {
      if (parsed)
        check_file(line, quiet, counts);
      else
        report_malformed(list_name, number, counts);
      continue;
    }
    if (pool->full())
      finish_check_job(*pool, list_name, quiet, counts);
    digest_job &job = pool->next();
    job.malformed_line = parsed ? 0 : number;
    if (parsed) {
      job.name = line.name;
      job.algorithm = line.algorithm;
      job.length = line.length;
      memcpy(job.expected, line.digest, line.length);
    }
    pool->queue();
  }
  int saved = errno;
  while (pool != nullptr && !pool->empty())
    finish_check_job(*pool, list_name, quiet, counts);
  if (ferror(list)) {
    werror("Reading `%s' failed: %s\n", list_name, strerror(saved));
    counts->lists++;
  } else if (well_formed == 0) {
    werror("kestrel-digest: %s: no properly formatted digest lines found\n",
           list_name);
    counts->unformatted++;
  }
  free(text);
}

// Checks the lists named by the operands, or standard input; the exit
// status.
int check_lists(int first, int argc, char **argv, const hash_algorithm *only,
                bool quiet, digest_pool *pool) {
  check_counts counts = {0, 0, 0, 0, 0, 0};
  if (first == argc)
    check_list(stdin, "standard input", only, quiet, pool, &counts);
  for (int i = first; i < argc; i++) {
    FILE *list = fopen(argv[i], "r");
    if (list == nullptr) {
      werror("Cannot open `%s': %s\n", argv[i], strerror(errno));
      counts.lists++;
      continue;
    }
    check_list(list, argv[i], only, quiet, pool, &counts);
    fclose(list);
  }
  if (pool != nullptr)
    pool->stop();
  flush_stdout_or_die();
  unsigned failed = counts.mismatched + counts.unreadable + counts.malformed;
  if (failed == 0 && counts.lists == 0 && counts.unformatted == 0)
    return EXIT_SUCCESS;
  werror("kestrel-digest: %u of %u lines failed: %u did not match, %u could "
         "not be read, %u improperly formatted",
         failed, counts.lines, counts.mismatched, counts.unreadable,
         counts.malformed);
  if (counts.lists != 0)
    werror("; %u list%s could not be read", counts.lists,
           counts.lists == 1 ? "" : "s");
  werror("\n");
  return EXIT_FAILURE;
}

// atoi's reading of a number (leading blanks, a sign, digits, anything
// after them ignored), except that a value beyond int is clamped: a huge
// length must not wrap around to a small one.
int read_length(const char *text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return static_cast<int>(value);
}

// The number of workers -j asks for: a decimal number from 0 to
// max_jobs, 0 meaning one for each core this process may run on (as
// taskset leaves them). 0 for anything else.
unsigned read_jobs(const char *text) {
  if (*text == '\0' || text[strspn(text, "0123456789")] != '\0')
    return 0;
  unsigned value = 0;
  for (const char *digit = text; *digit; digit++) {
    value = 10 * value + static_cast<unsigned>(*digit - '0');
    if (value > max_jobs)
      return 0;
  }
  return value != 0 ? value : std::min(usable_cores(), max_jobs);
}

} // namespace

int main(int argc, char **argv) {
  const char *name = nullptr;
  int length = 0; // 0: the algorithm's digest size
  bool raw = false;
  bool check = false;
  bool quiet = false;
  unsigned jobs = 0; // worker threads; 0: none, the files one by one

  int c;
  while ((c = getopt_long(argc, argv, "Va:l:j:", long_options, nullptr)) !=
         -1) {
    switch (c) {
    case 'V':
      fputs("kestrel-digest (kestrel 2.7)\n", stdout);
      flush_stdout_or_die();
      return EXIT_SUCCESS;
    case 'a':
      name = optarg;
      break;
    case 'l':
      length = read_length(optarg);
      if (length < 1)
        die("Invalid length argument: `%s'\n", optarg);
      break;
    case 'j':
      jobs = read_jobs(optarg);
      if (jobs == 0)
        die("Invalid jobs argument: `%s'\n", optarg);
      break;
    case opt_help:
      fputs(usage_text, stdout);
      flush_stdout_or_die();
      return EXIT_SUCCESS;
    case opt_raw:
      raw = true;
      break;
    case opt_list:
      list_algorithms();
      flush_stdout_or_die();
      return EXIT_SUCCESS;
    case opt_check:
      check = true;
      break;
    case opt_quiet:
      quiet = true;
      break;
    default:
      return EXIT_FAILURE;
    }
  }

  if (check) {
    if (length != 0 || raw)
      die("The -l and --raw options cannot be used with --check.\n");
    const hash_algorithm *only = nullptr;
    if (name != nullptr && (only = find_algorithm(name)) == nullptr)
      die("Hash algorithm `%s' not supported or .\n"
          "Use kestrel-digest --list to list available algorithms.\n",
          name);
    if (jobs == 0)
      return check_lists(optind, argc, argv, only, quiet, nullptr);
    digest_pool pool(jobs);
    return check_lists(optind, argc, argv, only, quiet, &pool);
  }
  if (quiet)
    die("The --quiet option is meaningful only with --check.\n");
  if (name == nullptr)
    die("Algorithm argument (-a option) is mandatory.\n"
        "See kestrel-digest --help for further information.\n");
  const hash_algorithm *algorithm = find_algorithm(name);
  if (algorithm == nullptr)
    die("Hash algorithm `%s' not supported or .\n"
        "Use kestrel-digest --list to list available algorithms.\n",
        name);
  if (length == 0)
    length = static_cast<int>(algorithm->digest_size);
  else if (static_cast<uint32_t>(length) > algorithm->digest_size)
    die("Length argument %d too large for selected algorithm.\n", length);

  if (jobs != 0 && optind < argc) {
    digest_files_in_parallel(argv + optind, static_cast<size_t>(argc - optind),
                             algorithm, static_cast<uint32_t>(length), raw,
                             jobs);
    flush_stdout_or_die();
    return EXIT_SUCCESS;
  }
  if (optind == argc) {
    if (!digest_file(algorithm, static_cast<uint32_t>(length), raw, stdin))
      die("Reading standard input failed: %s\n", strerror(errno));
  }
  for (int i = optind; i < argc; i++) {
    FILE *f = fopen(argv[i], "rb");
    if (f == nullptr)
      die("Cannot open `%s': %s\n", argv[i], strerror(errno));
    printf("%s: ", argv[i]);
    if (!digest_file(algorithm, static_cast<uint32_t>(length), raw, f))
      die("Reading `%s' failed: %s\n", argv[i], strerror(errno));
    fclose(f);
  }

  flush_stdout_or_die();
  return EXIT_SUCCESS;
}
