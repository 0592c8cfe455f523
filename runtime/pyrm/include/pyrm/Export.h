// Symbol visibility for the object-model runtime.
#pragma once

#define PYRM_API __attribute__((visibility("default")))
