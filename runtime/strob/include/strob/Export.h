// Symbol visibility for the core runtime.
#pragma once

#if defined(STROB_BUILDING)
#define STROB_API __attribute__((visibility("default")))
#else
#define STROB_API __attribute__((visibility("default")))
#endif
