// Symbol visibility of the JSON codec library.
#pragma once

#define KEL_CHANGE_API __attribute__((visibility("default")))
