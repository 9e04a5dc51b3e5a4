#pragma once
// The window's picture drawn by OpenGL (3.3 core, or ES 3.0): screen
// memory and the shown colours uploaded as textures, the look computed by
// the shader of hosts/crt_look.glsl in the same integers as the CPU form.
// Made on the window's current context; GlLook::open says why it cannot
// be, and the window then draws with SDL's renderer and the CPU form.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosts/look.hpp"
#include "hosts/scale_mode.hpp"
#include "vga/adapter.hpp"

namespace talvemor {

class GlLook {
 public:
  // Null, with the reason in `why`, when the context lacks what it needs
  // or the shader does not build. `es`: the context is OpenGL ES.
  static std::unique_ptr<GlLook> open(bool es, std::string& why);
  ~GlLook();
  GlLook(const GlLook&) = delete;
  GlLook& operator=(const GlLook&) = delete;

  // Screen memory and the colours as they are shown now.
  void upload(const Adapter& a);
  // The whole output of out_w x out_h: the look, at the layout the look
  // (crt) or `scale` (sharp) gives; black around it. Returns whether beam
  // lines were drawn.
  bool draw(Look look, ScaleMode scale, int out_w, int out_h);
  // A layer over what was drawn (the on-screen display): w x h pixels of
  // 0xAARRGGBB from the top left, each enlarged `scale` times, blended by
  // their alpha.
  void overlay(const std::uint32_t* argb, int w, int h, int scale, int out_w, int out_h);
  // Around the commands of one frame (draw and overlay): the GPU times
  // them when it can; gpu_time gives each such time once it is known.
  void begin_frame();
  void end_frame();
  bool gpu_time(std::int64_t& ns);
  // What was drawn, as RGB rows from the top.
  bool read(int out_w, int out_h, std::vector<std::uint8_t>& rgb);
  // "OpenGL 4.5 (Core Profile) Mesa 22.3.6, llvmpipe (LLVM 15.0.6, 256 bits)"
  const std::string& describe() const { return describe_; }

 private:
  struct Impl;
  explicit GlLook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string describe_;
};

}  // namespace talvemor
