// Symbol visibility of the JSON codec library.
#pragma once

#define KEL_JSON_API __attribute__((visibility("default")))
