// The one check for internal invariants, in every build type: a failure
// prints the condition's text on standard error and aborts.
#pragma once

[[noreturn]] void kestrel_check_failed(const char *condition, const char *file,
                                       int line);

#define KESTREL_CHECK(condition)                                               \
  ((condition) ? static_cast<void>(0)                                          \
               : kestrel_check_failed(#condition, __FILE__, __LINE__))
