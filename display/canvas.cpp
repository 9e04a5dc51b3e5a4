#include "display/canvas.hpp"

#include <algorithm>

namespace talvemor {

void Canvas::header() {
  array_.set_word(0, 2560);
  array_.set_word(1, 200);
}

void Canvas::create() {
  array_.create(kElements);
  header();
}

void Canvas::recreate() {
  array_.recreate(kElements);
  header();
}

void present(Screen& screen, const Canvas& canvas) {
  auto src = canvas.pixels();
  std::copy(src.begin(), src.end(), screen.mem().begin());
  screen.charge(Work::Present, 1);
}

}  // namespace talvemor
