#pragma once
// The names of the eight dumps a run writes, from the program's own list.
#include <string>
#include <vector>

#include "show/stage.hpp"

namespace talvemor::test {

// "01-presents", ..., "08-final", in show order.
inline std::vector<std::string> stage_files() {
  std::vector<std::string> out;
  for (const Named<Stage>& s : kStages) out.push_back(stage_name(s.value));
  return out;
}

}  // namespace talvemor::test
