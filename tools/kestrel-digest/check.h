// kestrel-digest --check: each line of the digest lists read
// (tools/kestrel-digest/list-reader.h), split by its grammar
// (tools/kestrel-digest/digest-lines.h), and its file digested, in turn or
// by -j's workers, and reported in the order of the lines.
#pragma once

#include "cryptolib/kestrel.h"

// What the command line asks of a check.
struct check_options {
  const hash_algorithm *only; // lines of this algorithm only, or null: any
  bool quiet;                 // print only the files that fail
  bool status;         // print nothing, and no summary: the exit status tells
  bool ignore_missing; // a file that does not exist is neither reported
                       // nor counted
  bool zero;           // the lists' lines end with NUL, not a line feed
};

// Checks the lists named by argv[first] to argv[argc - 1], or standard
// input when there are none, with up to `jobs` workers (0: none). A line
// that begins with "#" is a comment, and an OpenPGP clear-signed list's
// armour, headers and signature are no lines of it; none of these is
// counted. The exit status: 0 when every file matched and every list
// could be read.
int check_lists(int first, int argc, char **argv, const check_options *options,
                unsigned jobs);
