// kestrel-digest -j: worker threads (tools/kestrel-digest/ordered-pool.h)
// digest named regular files (tools/kestrel-digest/named-file.h) while the
// main thread prints the results in the order of the names and reads
// everything else in its turn, through the serial run's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cryptolib/kestrel.h"
#include "tools/kestrel-digest/file-walk.h"
#include "tools/kestrel-digest/job-claim.h"
#include "tools/kestrel-digest/named-file.h"
#include "tools/kestrel-digest/serial.h"

// One named file for a worker: filled in by the main thread, digested by
// a worker, then used by the main thread in the order the files were
// given.
struct digest_job {
  std::string name;
  const hash_algorithm *algorithm;
  uint32_t length;
  // The worker's result.
  file_outcome outcome;
  int error;
  uint8_t digest[kestrel_max_digest_size];
};

// Room for the hash context of any algorithm: each worker's scratch.
size_t largest_context_size();

// The work of the pools: in a worker, digest the named file if it is a
// regular one, else leave it to the main thread; the stop of the pool, or
// the main thread taking the file back, abandons the read. The main
// thread leaves every file it does itself to the serial run's code.
void digest_job_file(digest_job &job, void *context, job_claim &claim);

// The workers a -j run starts at most: `jobs`, fewer when the descriptors
// left would not give each its file while the main thread holds a list, a
// file in its turn and one spare. With none, the main thread does it all.
// (A single worker is never started, so -j 1 asks nothing.)
unsigned workers_for(unsigned jobs);

// Digests the walk's files with up to `jobs` workers, printing in the
// order of the walk. A single worker would do the files one at a time,
// as the main thread does alone, only with the handing over on top: so a
// run that could have one worker, or none, is the serial run.
void digest_files_in_parallel(file_walk &files, const hash_algorithm *algorithm,
                              uint32_t length, const print_options *print,
                              unsigned jobs);
