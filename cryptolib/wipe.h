// Wiping of secrets.
#pragma once

#include <cstddef>

// Overwrites secrets so that the compiler cannot leave the stores out.
void kestrel_wipe(void *bytes, size_t length);
