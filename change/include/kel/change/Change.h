// Kel change reports and patches: everything of libkelchange in one include.
#pragma once

#include <kel/change/Patch.h>
#include <kel/change/Path.h>
#include <kel/change/Report.h>
#include <kel/change/Rules.h>
