// The cost of feeding a hash one byte at a time, as the converter does,
// through the library's descriptors and, as the peer, through OpenSSL's EVP
// interface. Prints each pair's ratio after the usual table.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cryptolib/kestrel.h"

namespace {

constexpr int message_bytes = 4096;

void one_byte_updates(benchmark::State &state, const hash_algorithm *a) {
  void *context = malloc(a->context_size);
  a->init(context);
  uint8_t digest[64];
  uint8_t byte = 0;
  for (auto _ : state) {
    for (int i = 0; i < message_bytes; i++, byte++)
      a->update(context, 1, &byte);
    a->digest(context, a->digest_size, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * message_bytes);
  free(context);
}

void evp_one_byte_updates(benchmark::State &state, const EVP_MD *md) {
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned length;
  uint8_t byte = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(context, md, nullptr);
    for (int i = 0; i < message_bytes; i++, byte++)
      EVP_DigestUpdate(context, &byte, 1);
    EVP_DigestFinal_ex(context, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * message_bytes);
  EVP_MD_CTX_free(context);
}

BENCHMARK_CAPTURE(one_byte_updates, md5, &kestrel_md5);
BENCHMARK_CAPTURE(evp_one_byte_updates, md5, EVP_md5());
BENCHMARK_CAPTURE(one_byte_updates, sha1, &kestrel_sha1);
BENCHMARK_CAPTURE(evp_one_byte_updates, sha1, EVP_sha1());
BENCHMARK_CAPTURE(one_byte_updates, sha256, &kestrel_sha256);
BENCHMARK_CAPTURE(evp_one_byte_updates, sha256, EVP_sha256());

// Shows the table as usual, then for each algorithm the ratio of the peer's
// time to ours: above 1 means the library is faster.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
  explicit ratio_reporter(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      std::string name = run.benchmark_name();
      size_t slash = name.find('/');
      std::string kind = name.substr(0, slash);
      std::string algorithm = name.substr(slash + 1);
      (kind == "one_byte_updates" ? ours : peer)[algorithm] =
          run.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto &[algorithm, time] : ours)
      if (peer.count(algorithm))
        printf("%s one-byte updates: EVP_DigestUpdate / kestrel = %.2f\n",
               algorithm.c_str(), peer[algorithm] / time);
  }

private:
  std::map<std::string, double> ours, peer;
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter(isatty(STDOUT_FILENO)
                              ? benchmark::ConsoleReporter::OO_ColorTabular
                              : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
