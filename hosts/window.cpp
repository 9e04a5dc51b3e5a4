#include "hosts/window.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "hosts/crt_look.hpp"
#include "hosts/gl_look.hpp"
#include "hosts/steady_clock.hpp"
#include "hosts/whole_factors.hpp"
#include "vga/adapter.hpp"

namespace talvemor {

namespace {

std::string sdl_error(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

bool named(const char* v) { return v && *v; }

// Where X or Wayland draws, the environment names the display; Windows has
// its desktop whatever the environment says.
#ifdef _WIN32
constexpr bool kDisplayFromEnvironment = false;
#else
constexpr bool kDisplayFromEnvironment = true;
#endif

// The video driver SDL is to try for the display the environment names:
// "" leaves SDL its own order, nullptr means none can reach it. SDL is never
// sent to one bound to fail, as libwayland, asked to connect without
// XDG_RUNTIME_DIR, writes a line of its own to standard error.
const char* video_driver_to_try() {
  const bool x = named(std::getenv("DISPLAY"));
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  const bool wayland = named(wl) && (wl[0] == '/' || named(std::getenv("XDG_RUNTIME_DIR")));
  if (x && wayland) return "";
  if (x) return "x11";
  if (wayland) return "wayland";
  return nullptr;
}

}  // namespace

bool WindowViewer::display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if (kDisplayFromEnvironment && (!x || !*x) && (!w || !*w)) return false;
  if (kDisplayFromEnvironment && !named(std::getenv("SDL_VIDEODRIVER"))) {
    const char* driver = video_driver_to_try();
    if (!driver) return false;
    if (*driver) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
  }
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Left running when it works: the window opens on it next.
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && SDL_GetNumVideoDisplays() > 0;
}

WindowViewer::WindowViewer(const WindowSettings& s)
    : settings_(s), pixels_(kScreenBytes, 0xFF000000u), shots_(s.shots_dir) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Keep the screen saver as the desktop has it; the show is watched.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
  // A window nobody can see is no window: without a display SDL would play
  // to a driver that shows nothing, unless the user chose one by name.
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  const bool by_name = chosen && *chosen;
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  if (kDisplayFromEnvironment && !by_name && (!x || !*x) && (!wl || !*wl))
    throw WindowError("cannot open a window: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  const char* shown_on = x && *x ? x : wl && *wl ? wl : "of the desktop";
  if (kDisplayFromEnvironment && !by_name) {
    const char* driver = video_driver_to_try();
    if (!driver)
      throw WindowError(std::string("cannot open a window: the display ") + shown_on +
                        " cannot be reached (XDG_RUNTIME_DIR is not set)");
    if (*driver) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (by_name) throw WindowError(sdl_error("cannot start the video"));
    throw WindowError(std::string("cannot open a window: the display ") + shown_on + " cannot be reached");
  }
  if (const char* driver = SDL_GetCurrentVideoDriver();
      !by_name && driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw WindowError(std::string("cannot open a window: the display ") + shown_on + " cannot be reached");
  }

  int w = s.width, h = s.height;
  if (w <= 0 || h <= 0) {
    SDL_Rect usable{0, 0, 1280, 1024};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    Rect r = default_window_size(usable.w, usable.h);
    w = r.w;
    h = r.h;
  }
  // Hidden until the renderer is made: making it may replace the window
  // with one fit for its kind of drawing.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  if (s.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  look_ = s.look;
  windowed_w_ = w;
  windowed_h_ = h;
  const char* no_gl = std::getenv("TALVEMOR_WINDOW_NO_GL");
  const std::string why_not_gl = no_gl && *no_gl ? "TALVEMOR_WINDOW_NO_GL is set" : open_gl(w, h, flags);
  if (gl_) {
    SDL_SetWindowMinimumSize(window_, kWidth, kHeight);
  } else {
    window_ = SDL_CreateWindow("TALVEMOR", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!window_) {
      std::string e = sdl_error("cannot open the window");
      close(false);
      throw WindowError(e);
    }
    SDL_SetWindowMinimumSize(window_, kWidth, kHeight);
    Uint32 rflags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE;
    if (s.vsync) rflags |= SDL_RENDERER_PRESENTVSYNC;
    renderer_ = SDL_CreateRenderer(window_, -1, rflags);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, s.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
      std::string e = sdl_error("cannot draw in the window");
      close(false);
      throw WindowError(e);
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    pacing_.set_drawn_by(std::string("the CPU through SDL's ") + (info.name ? info.name : "?") +
                         " renderer (no OpenGL: " + why_not_gl + ")");
  }
  if (gl_) pacing_.set_drawn_by(gl_->describe());
  if (renderer_) {
    screen_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
    if (!screen_) {
      std::string e = sdl_error("cannot make the screen texture");
      close(false);
      throw WindowError(e);
    }
    SDL_SetTextureScaleMode(screen_, SDL_ScaleModeNearest);
    if (settings_.scale == ScaleMode::Sharp && !SDL_RenderTargetSupported(renderer_))
      settings_.scale = ScaleMode::Nearest;  // no intermediate target: the nearest look is next best
  }

  SDL_DisplayMode mode{};
  int display = SDL_GetWindowDisplayIndex(window_);
  if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) == 0 && mode.refresh_rate > 0) {
    display_period_ns_ = 1'000'000'000ull / static_cast<std::uint64_t>(mode.refresh_rate);
    pacing_.set_display_hz(mode.refresh_rate);
    schedule_.set_display_period(static_cast<std::int64_t>(display_period_ns_));
  }

  if (const char* hook = std::getenv("TALVEMOR_WINDOW_SNAPSHOT")) {
    std::string v = hook;
    auto at = v.rfind('@');
    if (at != std::string::npos && at > 0) {
      snapshot_prefix_ = v.substr(0, at);
      snapshot_at_ns_ = std::strtoull(v.c_str() + at + 1, nullptr, 10) * 1'000'000ull;
      snapshot_pending_ = true;
    }
  }

  // Black until the first refresh.
  if (screen_) SDL_UpdateTexture(screen_, nullptr, pixels_.data(), kWidth * 4);
  SDL_ShowWindow(window_);
  update_title();
  draw();
  present();
}

// A window with an OpenGL 3.3 core context, else OpenGL ES 3.0, and the
// look's shader built on it; the reason when there is none.
std::string WindowViewer::open_gl(int w, int h, unsigned flags) {
  struct Try {
    int profile, major, minor;
    bool es;
  };
  std::string why;
  for (Try t : {Try{SDL_GL_CONTEXT_PROFILE_CORE, 3, 3, false}, Try{SDL_GL_CONTEXT_PROFILE_ES, 3, 0, true}}) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, t.profile);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, t.major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, t.minor);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window_ = SDL_CreateWindow("TALVEMOR", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                               flags | SDL_WINDOW_OPENGL);
    std::string failed;
    if (!window_) {
      failed = sdl_error("no window for OpenGL");
    } else if (!(gl_context_ = SDL_GL_CreateContext(window_))) {
      failed = sdl_error(t.es ? "no OpenGL ES 3.0 context" : "no OpenGL 3.3 context");
    } else {
      SDL_GL_MakeCurrent(window_, gl_context_);
      gl_ = GlLook::open(t.es, failed);
      if (gl_) {
        SDL_GL_SetSwapInterval(settings_.vsync ? 1 : 0);
        return "";
      }
      SDL_GL_DeleteContext(gl_context_);
      gl_context_ = nullptr;
    }
    if (why.empty()) why = failed;
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
  }
  SDL_GL_ResetAttributes();
  return why;
}

void WindowViewer::output_size(int& w, int& h) {
  if (gl_)
    SDL_GL_GetDrawableSize(window_, &w, &h);
  else
    SDL_GetRendererOutputSize(renderer_, &w, &h);
}

void WindowViewer::present() {
  if (gl_)
    SDL_GL_SwapWindow(window_);
  else
    SDL_RenderPresent(renderer_);
}

// The adapter's picture as each path takes it.
void WindowViewer::take_picture(const Adapter& a) {
  last_generation_ = a.colour_generation();
  last_vram_ = a.vram();
  shown_ = a.shown_rgb();
  if (gl_) {
    gl_->upload(a);
  } else {
    colours_.fill(a, pixels_.data());
    SDL_UpdateTexture(screen_, nullptr, pixels_.data(), kWidth * 4);
  }
  look_dirty_ = true;
  dirty_ = true;
}

void WindowViewer::note_look(bool beams, int ow, int oh) {
  const bool sharp = look_ == Look::Crt && !beams;
  if (sharp && !fallback_said_) {
    fallback_said_ = true;
    std::fprintf(stderr, "talvemor: %s\n", crt_fallback_note(ow, oh).c_str());
  }
  if (sharp != look_sharp_) {
    look_sharp_ = sharp;
    update_title();
  }
}

void WindowViewer::draw_cpu_look(int ow, int oh) {
  if (!crt_) crt_ = std::make_unique<CrtRenderer>();
  if (!look_tex_ || ow != look_w_ || oh != look_h_) {
    if (look_tex_) SDL_DestroyTexture(look_tex_);
    look_tex_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, ow, oh);
    look_w_ = ow;
    look_h_ = oh;
    look_px_.assign(static_cast<std::size_t>(ow) * oh, 0xFF000000u);
    look_dirty_ = true;
  }
  if (look_dirty_ && look_tex_) {
    const CrtLayout l = crt_->render(last_vram_.data(), shown_, ow, oh, look_px_.data(), ow);
    note_look(l.beams(), ow, oh);
    SDL_UpdateTexture(look_tex_, nullptr, look_px_.data(), ow * 4);
    look_dirty_ = false;
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (look_tex_) SDL_RenderCopy(renderer_, look_tex_, nullptr, nullptr);
}

bool WindowViewer::read_shown(std::vector<std::uint8_t>& rgb, int& w, int& h) {
  output_size(w, h);
  if (gl_) return gl_->read(w, h, rgb);
  rgb.resize(static_cast<std::size_t>(w) * h * 3);
  return SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) == 0;
}

// Shift+F12: the picture as the window shows it, at the window's size.
void WindowViewer::shot_as_shown() {
  if (!drawing()) return;
  draw();
  std::vector<std::uint8_t> rgb;
  int w = 0, h = 0;
  message_ = read_shown(rgb, w, h) ? shots_.take_rgb(rgb.data(), w, h) : "cannot read the window's picture back";
  message_until_ = steady_ns() + kMessageNs;
  dirty_ = true;
  update_title();
}

WindowViewer::~WindowViewer() { close(false); }

void WindowViewer::close(bool) {
  gl_.reset();
  if (gl_context_) SDL_GL_DeleteContext(gl_context_);
  gl_context_ = nullptr;
  if (look_tex_) SDL_DestroyTexture(look_tex_);
  look_tex_ = nullptr;
  if (osd_texture_) SDL_DestroyTexture(osd_texture_);
  osd_texture_ = nullptr;
  if (target_) SDL_DestroyTexture(target_);
  if (screen_) SDL_DestroyTexture(screen_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  target_ = screen_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  // SDL's video stays up until the process ends, which follows at once:
  // quitting it would unload the X and GL libraries, and with them the
  // names a leak checker needs to tell their allocations from ours.
}

void WindowViewer::draw() {
  int ow = 0, oh = 0;
  output_size(ow, oh);
  if (gl_) {
    note_look(gl_->draw(look_, settings_.scale, ow, oh), ow, oh);
    draw_osd(ow, oh);
    return;
  }
  if (look_ == Look::Crt) {
    draw_cpu_look(ow, oh);
    draw_osd(ow, oh);
    return;
  }
  Layout l = layout_for(settings_.scale, ow, oh);
  SDL_Rect dest{l.dest.x, l.dest.y, l.dest.w, l.dest.h};
  SDL_Texture* src = screen_;
  if (settings_.scale == ScaleMode::Sharp) {
    int tw = kWidth * l.factor_x, th = kHeight * l.factor_y;
    if (!target_ || tw != target_w_ || th != target_h_) {
      if (target_) SDL_DestroyTexture(target_);
      target_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, tw, th);
      target_w_ = tw;
      target_h_ = th;
      if (target_) SDL_SetTextureScaleMode(target_, SDL_ScaleModeLinear);
    }
    if (target_ && SDL_SetRenderTarget(renderer_, target_) == 0) {
      SDL_RenderCopy(renderer_, screen_, nullptr, nullptr);
      SDL_SetRenderTarget(renderer_, nullptr);
      src = target_;
    }
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, src, nullptr, &dest);
  draw_osd(ow, oh);
}

PlayStatus WindowViewer::status() const {
  PlayStatus st = play_status(stage_, last_show_ns_, timeline_, transport_);
  st.seekable = settings_.vsync;  // the host machine's window does not wait for the screen
  st.settings = std::string(look_name(look_));
  if (transport_.flash_damping && transport_.reduce_flashing) st.settings += ", reduced flashing";
  return st;
}

void WindowViewer::draw_osd(int ow, int oh) {
  const std::int64_t now = steady_ns();
  osd_drawn_ = osd_.signature(status(), now);
  if (osd_drawn_.empty()) return;
  osd_.draw(status(), now, ow, oh, osd_pixels_);
  const OnScreenDisplay::Size size = OnScreenDisplay::size_for(ow, oh);
  if (gl_) {
    gl_->overlay(osd_pixels_.data(), size.w, size.h, size.scale, ow, oh);
    return;
  }
  if (!osd_texture_ || size.w != osd_w_ || size.h != osd_h_) {
    if (osd_texture_) SDL_DestroyTexture(osd_texture_);
    osd_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, size.w, size.h);
    osd_w_ = size.w;
    osd_h_ = size.h;
    if (!osd_texture_) return;
    SDL_SetTextureBlendMode(osd_texture_, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(osd_texture_, SDL_ScaleModeNearest);
  }
  SDL_UpdateTexture(osd_texture_, nullptr, osd_pixels_.data(), size.w * 4);
  SDL_Rect dest{0, 0, size.w * size.scale, size.h * size.scale};
  SDL_RenderCopy(renderer_, osd_texture_, nullptr, &dest);
}

void WindowViewer::follow_osd() {
  // The display came up, went, or says something else: draw again.
  if (osd_.signature(status(), steady_ns()) != osd_drawn_) dirty_ = true;
}

bool WindowViewer::present_due(std::uint64_t show_ns) {
  const bool due = schedule_.due(show_ns, steady_ns());
  if (!settings_.vsync || !present_blocks_) return true;
  // Present the last refresh before each of the screen's own refreshes;
  // earlier ones would only wait for it.
  return due;
}

void WindowViewer::refresh(const Adapter& a, std::uint64_t show_ns) {
  if (!drawing()) return;
  if (show_ns < last_show_ns_) {
    // Sought back: the schedule's hold of show time to the wall starts anew.
    schedule_ = PresentSchedule(static_cast<std::int64_t>(display_period_ns_), static_cast<std::int64_t>(kRefreshNs));
  }
  last_show_ns_ = show_ns;
  bool snapshot = snapshot_pending_ && show_ns >= snapshot_at_ns_;
  bool changed = a.colour_generation() != last_generation_ || a.vram() != last_vram_;
  if (changed) take_picture(a);
  pacing_.refresh(changed);
  if (!snapshot && (!dirty_ || !present_due(show_ns))) return;
  // Faster than the show's pace the pictures come quicker than the screen
  // shows them: one each refresh of the screen, the latest.
  if (!snapshot && (transport_.fast || transport_.speed > 1.0) && last_present_ns_ >= 0 &&
      steady_ns() - last_present_ns_ < static_cast<std::int64_t>(display_period_ns_) - PresentSchedule::kMarginNs)
    return;
  const std::int64_t start = steady_ns();
  if (gl_) gl_->begin_frame();
  draw();
  if (gl_) gl_->end_frame();
  const std::int64_t drawn = steady_ns();
  if (snapshot) {
    snapshot_pending_ = false;
    save_snapshot(a);
  }
  std::int64_t before = steady_ns();
  present();
  std::int64_t after = steady_ns();
  pacing_.presented(after);
  pacing_.frame_times(drawn - start, after - before);
  for (std::int64_t gpu = 0; gl_ && gl_->gpu_time(gpu);) pacing_.gpu_time(gpu);
  last_present_ns_ = after;
  dirty_ = false;
  if (settings_.vsync && present_blocks_) {
    // A present that returns at once has not waited for the screen: then
    // every refresh can be presented without cost.
    if (after - before < 500'000 && vsync_anchor_ns_ >= 0) {
      if (++quick_presents_ >= 8) present_blocks_ = false;
    } else {
      quick_presents_ = 0;
    }
    vsync_anchor_ns_ = after;
    schedule_.presented(after);
  }
}

bool WindowViewer::poll() {
  if (!drawing()) return !quit_;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        quit_ = true;
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit_ = true;
        // A key let go in another window is never heard of here.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) transport_.fast = false;
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_EXPOSED)
          dirty_ = true;
        break;
      case SDL_MOUSEMOTION:
        // A window that opens under the pointer is told of it without a move.
        if (e.motion.xrel != 0 || e.motion.yrel != 0) osd_.poke(steady_ns());
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) click(e.button.x, e.button.y);
        osd_.poke(steady_ns());
        break;
      case SDL_KEYDOWN:
        if (e.key.repeat) break;
        osd_.poke(steady_ns());
        if (e.key.keysym.sym == SDLK_ESCAPE) quit_ = true;
        if (e.key.keysym.sym == SDLK_F11 ||
            ((e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) && (e.key.keysym.mod & KMOD_ALT)))
          toggle_fullscreen();
        key(e.key, true);
        break;
      case SDL_KEYUP:
        key(e.key, false);
        break;
      default:
        break;
    }
  }
  update_title();
  follow_osd();
  return !quit_;
}

void WindowViewer::click(int x, int y) {
  // Window points to output pixels (they differ on high-density screens).
  int ww = 0, wh = 0, ow = 0, oh = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  output_size(ow, oh);
  if (ww > 0 && wh > 0) {
    x = x * ow / ww;
    y = y * oh / wh;
  }
  if (const std::optional<std::uint64_t> to = osd_.seek_at(x, y, steady_ns()))
    transport_.ask_seek(SeekAsk::Kind::To, static_cast<std::int64_t>(*to));
}

void WindowViewer::key(const SDL_KeyboardEvent& k, bool down) {
  const SDL_Keycode sym = k.keysym.sym;
  if (sym == SDLK_TAB) {
    transport_.fast = down;
    return;
  }
  if (!down) return;
  switch (sym) {
    case SDLK_SPACE:
      transport_.paused = !transport_.paused;
      break;
    case SDLK_PERIOD:
    case SDLK_KP_PERIOD:
      if (transport_.paused) ++transport_.steps;
      break;
    case SDLK_LEFT:
      transport_.ask_seek(SeekAsk::Kind::By, -kSeekStepNs);
      break;
    case SDLK_RIGHT:
      transport_.ask_seek(SeekAsk::Kind::By, kSeekStepNs);
      break;
    case SDLK_LEFTBRACKET:
      transport_.ask_seek(SeekAsk::Kind::Scene, -1);
      break;
    case SDLK_RIGHTBRACKET:
      transport_.ask_seek(SeekAsk::Kind::Scene, 1);
      break;
    case SDLK_HOME:
      transport_.ask_seek(SeekAsk::Kind::To, 0);
      break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      transport_.speed = next_speed(transport_.speed, false);
      break;
    case SDLK_PLUS:
    case SDLK_EQUALS:  // + without Shift
    case SDLK_KP_PLUS:
      transport_.speed = next_speed(transport_.speed, true);
      break;
    case SDLK_F12:
      // Shift: the picture as shown; alone: the exact screen.
      if (k.keysym.mod & KMOD_SHIFT)
        shot_as_shown();
      else
        ++transport_.shots;
      break;
    case SDLK_g:
      if (!transport_.flash_damping) break;
      transport_.reduce_flashing = !transport_.reduce_flashing;
      notice(transport_.reduce_flashing ? "reduced flashing on" : "reduced flashing off (g turns it on)");
      update_title();
      break;
    case SDLK_c:
      look_ = next_look(look_);
      look_dirty_ = dirty_ = true;
      look_sharp_ = false;
      update_title();
      break;
    case SDLK_F1:
    case SDLK_QUESTION:
      show_keys();
      break;
    case SDLK_SLASH:  // ? on most layouts
      if (k.keysym.mod & KMOD_SHIFT) show_keys();
      break;
    default:
      break;
  }
}

void WindowViewer::update_title() {
  if (!window_) return;
  // ASCII only: SDL leaves _NET_WM_NAME, which window managers show, at
  // the first title when a later one holds other characters.
  std::string t = "TALVEMOR";
  if (!stage_.empty()) t += " - " + stage_;
  t += std::string(" - ") + std::string(look_name(look_)) + (look_sharp_ ? " (too small: sharp)" : "");
  if (transport_.flash_damping && transport_.reduce_flashing) t += " - reduced flashing";
  if (transport_.paused) t += " - paused";
  else if (transport_.fast) t += " - fast-forward";
  if (transport_.speed != 1.0) t += " - " + speed_text(transport_.speed);
  if (!message_.empty() && steady_ns() < message_until_) t += " - " + message_;
  if (t == title_) return;
  title_ = t;
  SDL_SetWindowTitle(window_, t.c_str());
}

void WindowViewer::show_keys() {
  message_ = std::string(kWindowKeys);
  message_until_ = steady_ns() + kKeysNs;
  // Also in the window, where full screen hides the title.
  osd_.show_keys(message_, message_until_);
}

void WindowViewer::notice(const std::string& text) {
  message_ = text;
  message_until_ = steady_ns() + kMessageNs;
  update_title();
}

void WindowViewer::stage(Stage s) {
  stage_ = std::string(stage_title(s));
  update_title();
}

void WindowViewer::screenshot(const Adapter& a) {
  message_ = shots_.take(a);
  message_until_ = steady_ns() + kMessageNs;
  update_title();
}

void WindowViewer::hold(const Adapter& a) {
  if (!drawing()) return;
  // A step may have ended on a refresh the screen was not due to show.
  if (a.colour_generation() != last_generation_ || a.vram() != last_vram_) take_picture(a);
  if (!dirty_) return;
  draw();
  present();
  pacing_.presented(steady_ns(), false);
  dirty_ = false;
}

void WindowViewer::toggle_fullscreen() {
  bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  if (!full) SDL_GetWindowSize(window_, &windowed_w_, &windowed_h_);
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  // Back in a window, at the size it had: not every desktop (a bare X
  // server, some window managers) gives it back by itself.
  if (full) SDL_SetWindowSize(window_, windowed_w_, windowed_h_);
  dirty_ = true;
}

void WindowViewer::save_snapshot(const Adapter& a) {
  int ow = 0, oh = 0;
  std::vector<std::uint8_t> rgb;
  if (!read_shown(rgb, ow, oh)) {
    std::fprintf(stderr, "talvemor: window snapshot: %s\n", SDL_GetError());
    return;
  }
  {
    std::ofstream f(snapshot_prefix_ + ".ppm", std::ios::binary);
    f << "P6\n" << ow << " " << oh << "\n255\n";
    f.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  }
  std::ofstream f(snapshot_prefix_ + ".adapter", std::ios::binary);
  f.write(reinterpret_cast<const char*>(a.vram().data()), kScreenBytes);
  for (const Rgb6& c : a.colours()) {
    char rgb6[3] = {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
    f.write(rgb6, 3);
  }
  char mask = static_cast<char>(a.pixel_mask());
  f.write(&mask, 1);
}

}  // namespace talvemor
