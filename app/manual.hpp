#pragma once
// What the manual page of talvemor says beyond its options.
#include "app/cli_docs.hpp"

namespace talvemor {

clidocs::Manual talvemor_manual();

}  // namespace talvemor
