// Symbol visibility of the change library.
#pragma once

#define KEL_CHANGE_API __attribute__((visibility("default")))
