// The core runtime: reference counting, optionals, date-times, exceptions.
#pragma once

#include "strob/DateTime.h"
#include "strob/Exception.h"
#include "strob/Object.h"
#include "strob/Optional.h"
#include "strob/Stack.h"
