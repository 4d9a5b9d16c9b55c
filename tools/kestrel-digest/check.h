// kestrel-digest --check: each line of the digest lists read
// (tools/kestrel-digest/list-reader.h), split by its grammar
// (tools/kestrel-digest/digest-lines.h), and its file digested, in turn or
// by -j's workers, and reported in the order of the lines.
#pragma once

#include "cryptolib/kestrel.h"

// Checks the lists named by argv[first] to argv[argc - 1], or standard
// input when there are none, with up to `jobs` workers (0: none); only
// lines of `only` when it is not null. The exit status: 0 when every file
// matched and every list could be read.
int check_lists(int first, int argc, char **argv, const hash_algorithm *only,
                bool quiet, unsigned jobs);
