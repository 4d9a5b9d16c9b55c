// key-recast --to's reader of key S-expressions: each expression from the
// converter's parser, in key-recast's own vocabulary or libgcrypt's, read
// into the public-key layer's key record, its missing values computed and
// the rest checked against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "cryptolib/osprey.h"
#include "tools/parse.h"

enum class sexp_key_read : uint32_t {
  key,    // a key, whole and consistent
  end,    // the input ended before another expression
  failed, // reported
};

// An expression as read: a string, or a list of the first `count` of
// `items`. The reader keeps one from key to key, reusing its room. A
// string's bytes may be a key's secret: they live in a buffer that is
// wiped as it grows and when the node goes, and read_key_sexp wipes them
// after each key.
struct key_sexp_node {
  bool list = false;
  bool hint = false; // a string that came with a display hint
  kestrel_buffer bytes;
  std::vector<key_sexp_node> items;
  size_t count = 0;
  key_sexp_node() { kestrel_buffer_init(&bytes); }
  ~key_sexp_node() { kestrel_buffer_clear(&bytes); }
  key_sexp_node(key_sexp_node &&other) noexcept
      : list(other.list), hint(other.hint), bytes(other.bytes),
        items(std::move(other.items)), count(other.count) {
    kestrel_buffer_init(&other.bytes);
  }
  key_sexp_node(const key_sexp_node &) = delete;
  key_sexp_node &operator=(const key_sexp_node &) = delete;
  key_sexp_node &operator=(key_sexp_node &&) = delete;
};

// The reader's records, kept from key to key: the tree of the expression
// and a stack for its walks.
struct key_sexp_tree {
  key_sexp_node top;
  std::vector<key_sexp_node *> stack;
};

// Reads the next expression into `tree` and makes the key of it. Malformed text
// ends the process with the converter's message; an expression that is not a
// key, or not a consistent one, is reported. `comment` gets the text of a
// (comment ...) element beside the algorithm's list, or nothing.
sexp_key_read read_key_sexp(sexp_parser *parser, sexp_compound_token *token,
                            key_sexp_tree *tree, kestrel_key *key,
                            kestrel_buffer *comment);
