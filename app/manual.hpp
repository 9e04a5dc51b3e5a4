#pragma once
// What the manual page of talvemor says beyond its options.
#include "cli/docs.hpp"

namespace talvemor {

clidocs::Manual talvemor_manual();

}  // namespace talvemor
