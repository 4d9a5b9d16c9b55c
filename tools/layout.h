// The advanced syntax's layout of a list's items, shared by the
// conversion walk and the fast path's replay of canonical text.
#pragma once

#include <cstdint>

#include "tools/output.h"

// Before item number `count` of a list in the advanced syntax: the second
// item goes after a space and sets the column that the items after it line
// up at, each on a line of its own.
inline void sexp_space_item(sexp_output *output, uint32_t count,
                            uint32_t *indent) {
  if (count == 1) {
    sexp_put_char(output, ' ');
    *indent = output->pos;
  } else if (count >= 2) {
    sexp_put_newline(output, *indent);
  }
}
