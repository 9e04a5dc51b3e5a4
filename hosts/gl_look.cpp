/*
 * Draws the indexed screen picture with OpenGL shaders. GlLook::open builds the programs and
 * textures once; upload then brings in a picture and its palette, and draw turns them into output
 * pixels, with a separate glow pass first when the layout has beams. An overlay is blended on top
 * afterwards, and read fetches the finished pixels. Textures stay on fixed units, and the column
 * and row tables are rebuilt only when the look, scale mode or output size changes. The OpenGL
 * context must be current for all of this, destruction included.
 */
#include "hosts/gl_look.hpp"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "hosts/crt_look.hpp"
#include "hosts/crt_look_glsl.hpp"
#include "hosts/crt_shader.hpp"
#include "hosts/window.hpp"

namespace talvemor {

namespace {

// The entry points used, each fetched from the context (none is linked:
// the window must still open where there is no OpenGL at all).
#define TALVEMOR_GL_FUNCTIONS(X)                                                                                  \
  X(void, GetIntegerv, GLenum, GLint*)                                                                            \
  X(const GLubyte*, GetString, GLenum)                                                                            \
  X(void, Viewport, GLint, GLint, GLsizei, GLsizei)                                                               \
  X(void, GenTextures, GLsizei, GLuint*)                                                                          \
  X(void, DeleteTextures, GLsizei, const GLuint*)                                                                 \
  X(void, BindTexture, GLenum, GLuint)                                                                            \
  X(void, ActiveTexture, GLenum)                                                                                  \
  X(void, TexParameteri, GLenum, GLenum, GLint)                                                                   \
  X(void, TexImage2D, GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)                 \
  X(void, TexSubImage2D, GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*)              \
  X(void, PixelStorei, GLenum, GLint)                                                                             \
  X(void, ReadPixels, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)                                      \
  X(void, ReadBuffer, GLenum)                                                                                     \
  X(void, Finish)                                                                                                 \
  X(GLenum, GetError)                                                                                             \
  X(GLuint, CreateShader, GLenum)                                                                                 \
  X(void, ShaderSource, GLuint, GLsizei, const GLchar* const*, const GLint*)                                      \
  X(void, CompileShader, GLuint)                                                                                  \
  X(void, GetShaderiv, GLuint, GLenum, GLint*)                                                                    \
  X(void, GetShaderInfoLog, GLuint, GLsizei, GLsizei*, GLchar*)                                                   \
  X(void, DeleteShader, GLuint)                                                                                   \
  X(GLuint, CreateProgram)                                                                                        \
  X(void, AttachShader, GLuint, GLuint)                                                                           \
  X(void, LinkProgram, GLuint)                                                                                    \
  X(void, GetProgramiv, GLuint, GLenum, GLint*)                                                                   \
  X(void, GetProgramInfoLog, GLuint, GLsizei, GLsizei*, GLchar*)                                                  \
  X(void, DeleteProgram, GLuint)                                                                                  \
  X(void, UseProgram, GLuint)                                                                                     \
  X(GLint, GetUniformLocation, GLuint, const GLchar*)                                                             \
  X(void, Uniform1i, GLint, GLint)                                                                                \
  X(void, Uniform4i, GLint, GLint, GLint, GLint, GLint)                                                           \
  X(void, Uniform3ui, GLint, GLuint, GLuint, GLuint)                                                              \
  X(void, GenVertexArrays, GLsizei, GLuint*)                                                                      \
  X(void, DeleteVertexArrays, GLsizei, const GLuint*)                                                             \
  X(void, BindVertexArray, GLuint)                                                                                \
  X(void, DrawArrays, GLenum, GLint, GLsizei)                                                                     \
  X(void, GenFramebuffers, GLsizei, GLuint*)                                                                      \
  X(void, DeleteFramebuffers, GLsizei, const GLuint*)                                                             \
  X(void, BindFramebuffer, GLenum, GLuint)                                                                        \
  X(void, FramebufferTexture2D, GLenum, GLenum, GLenum, GLuint, GLint)                                            \
  X(GLenum, CheckFramebufferStatus, GLenum)                                                                       \
  X(void, Enable, GLenum)                                                                                         \
  X(void, Disable, GLenum)                                                                                        \
  X(void, BlendFunc, GLenum, GLenum)

// Each entry of the list above becomes a function pointer here and a lookup in load, so a new
// entry point needs only one more line in the list.
struct Gl {
// X(void, Viewport, GLint, ...) becomes a pointer member called Viewport that is null until load
// has run.
#define TALVEMOR_GL_MEMBER(ret, name, ...) ret(APIENTRY* name)(__VA_ARGS__) = nullptr;
  TALVEMOR_GL_FUNCTIONS(TALVEMOR_GL_MEMBER)
#undef TALVEMOR_GL_MEMBER

  // False, naming the first missing one, when any is missing.
  bool load(std::string& why) {
// The name is pasted after "gl", so Viewport is looked up as "glViewport".
#define TALVEMOR_GL_LOAD(ret, name, ...)                                                   \
  name = reinterpret_cast<ret(APIENTRY*)(__VA_ARGS__)>(SDL_GL_GetProcAddress("gl" #name)); \
  if (!name) {                                                                             \
    why = "no gl" #name;                                                                   \
    return false;                                                                          \
  }
    TALVEMOR_GL_FUNCTIONS(TALVEMOR_GL_LOAD)
#undef TALVEMOR_GL_LOAD
    return true;
  }
};

// Each value is both an index into Impl::tex and the number of the texture unit it is bound to.
// The order must match the sampler names in Impl::program; kUnits is the count, and also the first
// unit free for the overlay.
enum Unit { kIndex, kPalette, kGlow, kCols, kRows, kEncode, kUnits };

// The GPU's time for each frame's commands, by timer queries (core in
// OpenGL 3.3; ES 3.0 has none): a few in flight, each read once the GPU
// has its answer, so timing never waits for the GPU.
struct GpuTimer {
  void(APIENTRY* GenQueries)(GLsizei, GLuint*) = nullptr;
  void(APIENTRY* DeleteQueries)(GLsizei, const GLuint*) = nullptr;
  void(APIENTRY* BeginQuery)(GLenum, GLuint) = nullptr;
  void(APIENTRY* EndQuery)(GLenum) = nullptr;
  void(APIENTRY* GetQueryObjectiv)(GLuint, GLenum, GLint*) = nullptr;
  void(APIENTRY* GetQueryObjectui64v)(GLuint, GLenum, GLuint64*) = nullptr;
  static constexpr int kInFlight = 4;
  GLuint ids[kInFlight] = {};
  // A ring of queries: `next` is the slot to start, `oldest` the slot to read, and `pending` how
  // many have ended but are not yet read.
  int next = 0, oldest = 0, pending = 0;
  // `open` means the functions were found and the queries exist; `timing` means a query is running
  // that end() must close.
  bool open = false, timing = false;

  template <class F>
  static void get(F& f, const char* name) {
    f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  }
  void start() {
    get(GenQueries, "glGenQueries");
    get(DeleteQueries, "glDeleteQueries");
    get(BeginQuery, "glBeginQuery");
    get(EndQuery, "glEndQuery");
    get(GetQueryObjectiv, "glGetQueryObjectiv");
    get(GetQueryObjectui64v, "glGetQueryObjectui64v");
    // All six or nothing: with any missing, `open` stays false, begin does nothing, and so end and
    // result do nothing either.
    open = GenQueries && DeleteQueries && BeginQuery && EndQuery && GetQueryObjectiv && GetQueryObjectui64v;
    if (open) GenQueries(kInFlight, ids);
  }
  ~GpuTimer() {
    if (open) DeleteQueries(kInFlight, ids);
  }
  void begin() {
    // With slots 0 to 3 unread, pending is 4 and frames are skipped. Reading slot 0 makes pending
    // 3 and oldest 1, and the next frame uses slot 0 again.
    if (!open || pending == kInFlight) return;  // all in flight: this frame goes untimed
    BeginQuery(GL_TIME_ELAPSED, ids[next]);
    timing = true;
  }
  void end() {
    // An untimed frame has no query to end, and ending one that was not begun is an OpenGL error.
    if (!timing) return;
    EndQuery(GL_TIME_ELAPSED);
    timing = false;
    next = (next + 1) % kInFlight;
    ++pending;
  }
  // Hands out at most one time per call, oldest first, and leaves `ns` alone when it returns
  // false.
  bool result(std::int64_t& ns) {
    if (pending == 0) return false;
    GLint ready = 0;
    // Asking for availability returns at once, whereas asking for the result itself would block
    // until the GPU is done.
    GetQueryObjectiv(ids[oldest], GL_QUERY_RESULT_AVAILABLE, &ready);
    if (!ready) return false;
    GLuint64 t = 0;
    GetQueryObjectui64v(ids[oldest], GL_QUERY_RESULT, &t);
    oldest = (oldest + 1) % kInFlight;
    --pending;
    ns = static_cast<std::int64_t>(t);
    return true;
  }
};

}  // namespace

// The layer over the picture (the on-screen display): ARGB pixels as bytes
// B, G, R, A, each enlarged by a whole factor from the top left.
constexpr const char* kOverlayGlsl = R"(
#ifdef VERTEX
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
  gl_Position = vec4(p, 0.0, 1.0);
}
#else
precision mediump float;
out vec4 colour;
uniform sampler2D uLayer;
uniform ivec4 uLayerAt;  // the output's height, the factor
void main() {
  ivec2 size = textureSize(uLayer, 0);
  ivec2 p = ivec2(int(gl_FragCoord.x), uLayerAt.x - 1 - int(gl_FragCoord.y)) / uLayerAt.y;
  if (p.x >= size.x || p.y >= size.y) discard;
  vec4 t = texelFetch(uLayer, p, 0);
  colour = vec4(t.b, t.g, t.r, t.a);
}
#endif
)";

struct GlLook::Impl {
  Gl gl;
  GpuTimer timer;
  // A core profile refuses to draw without a bound vertex array, even though the vertices here
  // come from gl_VertexID and no buffer is attached.
  GLuint vao = 0, fbo = 0;
  GLuint layer_prog = 0, layer_tex = 0;
  GLint u_layer_at = -1;
  GLuint tex[kUnits] = {};
  GLuint glow_prog = 0, look_prog = 0;
  // OpenGL ignores a uniform set at location -1, so a uniform the shader does not use needs no
  // special case.
  GLint u_dest = -1, u_out_h = -1, u_beams = -1, u_even = -1, u_odd = -1;
  // What the column and row tables were made for.
  int made_w = -1, made_h = -1;
  Look made_look = Look::Sharp;
  ScaleMode made_scale = ScaleMode::Sharp;
  std::array<std::uint16_t, 3> mask_even{}, mask_odd{};
  Rect dest;
  bool beams = false;
  // Set when a new picture is uploaded and cleared once the glow pass has run for it.
  bool glow_due = true;

  // GlLook::open can give up at any step, so each handle is tested before it is deleted. A nonzero
  // handle also proves that the functions were loaded.
  ~Impl() {
    if (glow_prog) gl.DeleteProgram(glow_prog);
    if (look_prog) gl.DeleteProgram(look_prog);
    if (layer_prog) gl.DeleteProgram(layer_prog);
    if (layer_tex) gl.DeleteTextures(1, &layer_tex);
    // The textures are generated in one call, so the first stands for them all.
    if (tex[0]) gl.DeleteTextures(kUnits, tex);
    if (fbo) gl.DeleteFramebuffers(1, &fbo);
    if (vao) gl.DeleteVertexArrays(1, &vao);
  }

  // Returns 0 with the compiler's log in `why` on failure. `head` starts with the #version line,
  // which has to come before everything else in the source, and its defines choose which part of
  // the shared body is compiled.
  GLuint compile(GLenum kind, const std::string& head, std::string& why, const char* body = kCrtLookGlsl) {
    const std::string text = head + std::string(body);
    const GLchar* src = text.c_str();
    GLuint s = gl.CreateShader(kind);
    // OpenGL copies the source during this call, so `text` may go out of scope afterwards.
    gl.ShaderSource(s, 1, &src, nullptr);
    gl.CompileShader(s);
    GLint ok = 0;
    gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[1024] = {};
      gl.GetShaderInfoLog(s, sizeof log, nullptr, log);
      why = std::string("the look's shader does not compile: ") + log;
      gl.DeleteShader(s);
      return 0;
    }
    return s;
  }

  // Both stages come from the same body: VERTEX selects the vertex part, and `define` picks the
  // variant of the fragment part. Returns 0 with `why` set when either stage or the link fails;
  // otherwise the new program is left in use.
  GLuint program(const std::string& version, const char* define, std::string& why, const char* body = kCrtLookGlsl) {
    GLuint vs = compile(GL_VERTEX_SHADER, version + "#define VERTEX\n", why, body);
    if (!vs) return 0;
    GLuint fs = compile(GL_FRAGMENT_SHADER, version + define, why, body);
    if (!fs) {
      gl.DeleteShader(vs);
      return 0;
    }
    GLuint p = gl.CreateProgram();
    gl.AttachShader(p, vs);
    gl.AttachShader(p, fs);
    gl.LinkProgram(p);
    // Attached shaders are only marked here; they go when the program is deleted.
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint ok = 0;
    gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[1024] = {};
      gl.GetProgramInfoLog(p, sizeof log, nullptr, log);
      why = std::string("the look's shader does not link: ") + log;
      gl.DeleteProgram(p);
      return 0;
    }
    // Uniform1i acts on the program in use, so this must come before the samplers are set.
    gl.UseProgram(p);
    const char* names[kUnits] = {"uIndex", "uPalette", "uGlow", "uCols", "uRows", "uEncode"};
    // Sampler units are kept by the program, so setting them once is enough. Names a program lacks
    // give -1 and are skipped, as they all are for the overlay, which sets its own sampler.
    for (int u = 0; u < kUnits; ++u)
      if (GLint at = gl.GetUniformLocation(p, names[u]); at >= 0) gl.Uniform1i(at, u);
    return p;
  }

  // Makes new storage each time, so the size may change between calls. Leaves unit `u` active with
  // its texture bound; null data leaves the contents undefined.
  void texture(Unit u, GLenum internal, int w, int h, GLenum format, GLenum type, const void* data) {
    gl.ActiveTexture(GL_TEXTURE0 + u);
    gl.BindTexture(GL_TEXTURE_2D, tex[u]);
    gl.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), w, h, 0, format, type, data);
  }

  // The tables of a layout: columns and rows, crt's constants.
  void make_tables(Look look, ScaleMode scale, int w, int h) {
    // The uniforms set below are kept by look_prog, so nothing has to be repeated while the layout
    // is the same.
    if (w == made_w && h == made_h && look == made_look && scale == made_scale) return;
    made_w = w;
    made_h = h;
    made_look = look;
    made_scale = scale;
    std::vector<std::uint16_t> col_texels, row_texels;
    // Only the crt branch can turn this on, so leaving that look also stops the glow pass.
    beams = false;
    if (look == Look::Crt) {
      CrtShaderTables t = crt_shader_tables(w, h);
      const CrtLayout& l = t.layout;
      dest = {l.x, l.y, l.w, l.h};
      beams = l.beams();
      col_texels = std::move(t.cols);
      row_texels = std::move(t.rows);
      mask_even = t.mask_even;
      mask_odd = t.mask_odd;
    } else {
      const Layout l = layout_for(scale, w, h);
      dest = l.dest;
      const bool nearest = scale == ScaleMode::Nearest;
      // Each tap fills one four-channel texel, the last channel being padding. There must be
      // dest.w of them, since that is the width uploaded below.
      for (const CrtTap& t : crt_taps(dest.w, kWidth, nearest)) col_texels.insert(col_texels.end(), {t.i0, t.i1, t.w1, 0});
      for (const CrtTap& t : crt_taps(dest.h, kHeight, nearest)) row_texels.insert(row_texels.end(), {t.i0, t.i1, t.w1, 0});
    }
    // One texel for each output column, and below one for each output row, so the picture's
    // position and scaling live in tables rather than in shader arithmetic on floats.
    texture(kCols, GL_RGBA16UI, dest.w, 1, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, col_texels.data());
    texture(kRows, GL_RGBA16UI, dest.h, 1, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, row_texels.data());
    gl.UseProgram(look_prog);
    gl.Uniform4i(u_dest, dest.x, dest.y, dest.w, dest.h);
    gl.Uniform1i(u_beams, beams ? 1 : 0);
    gl.Uniform3ui(u_even, mask_even[0], mask_even[1], mask_even[2]);
    gl.Uniform3ui(u_odd, mask_odd[0], mask_odd[1], mask_odd[2]);
  }
};

GlLook::GlLook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as unique_ptr needs in order to delete it.
GlLook::~GlLook() = default;

// Returns null with the reason in `why` if any step fails; whatever was made by then is released
// as `m` goes out of scope.
std::unique_ptr<GlLook> GlLook::open(bool es, std::string& why) {
  auto m = std::make_unique<Impl>();
  Gl& gl = m->gl;
  if (!gl.load(why)) return nullptr;
  const std::string version = es ? "#version 300 es\n" : "#version 330 core\n";
  if (!es) m->timer.start();
  if (!(m->glow_prog = m->program(version, "#define GLOW_PASS\n", why))) return nullptr;
  if (!(m->look_prog = m->program(version, "", why))) return nullptr;
  m->u_dest = gl.GetUniformLocation(m->look_prog, "uDest");
  m->u_out_h = gl.GetUniformLocation(m->look_prog, "uOutH");
  m->u_beams = gl.GetUniformLocation(m->look_prog, "uBeams");
  m->u_even = gl.GetUniformLocation(m->look_prog, "uMaskEven");
  m->u_odd = gl.GetUniformLocation(m->look_prog, "uMaskOdd");
  // With no define the overlay source takes its #else branch, the fragment shader.
  if (!(m->layer_prog = m->program(version, "", why, kOverlayGlsl))) return nullptr;
  m->u_layer_at = gl.GetUniformLocation(m->layer_prog, "uLayerAt");
  gl.GenTextures(1, &m->layer_tex);
  gl.GenVertexArrays(1, &m->vao);
  gl.GenTextures(kUnits, m->tex);
  for (int u = 0; u < kUnits; ++u) {
    gl.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u));
    gl.BindTexture(GL_TEXTURE_2D, m->tex[u]);
    // Integer textures are read only with texelFetch, which wants these.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }
  // Rows are passed without padding, whereas OpenGL by default expects each to start on a multiple
  // of four bytes.
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  // Until the first upload, every pixel is index 0 in a palette of zeros, so a draw before it has
  // defined contents to read.
  const std::vector<std::uint8_t> zeros(kScreenBytes, 0);
  const std::vector<std::uint16_t> black(256 * 4, 0);
  m->texture(kIndex, GL_R8UI, kWidth, kHeight, GL_RED_INTEGER, GL_UNSIGNED_BYTE, zeros.data());
  m->texture(kPalette, GL_RGBA16UI, 256, 1, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, black.data());
  // No contents are needed: glow_due starts true, so the glow pass fills this before a look with
  // beams reads it.
  m->texture(kGlow, GL_RGBA16UI, kWidth, kHeight, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, nullptr);
  // The table's 65,536 entries are laid out as a square, because a single row that long would
  // exceed the texture size many GPUs allow.
  m->texture(kEncode, GL_R8UI, 256, 256, GL_RED_INTEGER, GL_UNSIGNED_BYTE, crt_encode_table());
  gl.GenFramebuffers(1, &m->fbo);
  gl.BindFramebuffer(GL_FRAMEBUFFER, m->fbo);
  // The glow texture keeps its size whatever the output's, so it is attached once and for all.
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m->tex[kGlow], 0);
  const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
  // Back to the window's framebuffer before either early return below.
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    why = "the glow's target is not complete";
    return nullptr;
  }
  if (GLenum e = gl.GetError(); e != GL_NO_ERROR) {
    why = "OpenGL error " + std::to_string(e) + " while setting up";
    return nullptr;
  }
  // Moving `m` hands over the pointer but not the object, so the reference `gl` stays valid for
  // the lookups that follow.
  std::unique_ptr<GlLook> g(new GlLook(std::move(m)));
  auto str = [&](GLenum what) {
    const GLubyte* s = gl.GetString(what);
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("?");
  };
  // An ES version string already begins with "OpenGL ES", so only the desktop one gets the prefix.
  g->describe_ = (es ? "" : "OpenGL ") + str(GL_VERSION) + ", " + str(GL_RENDERER);
  return g;
}

// Replaces the contents of the index and palette textures and draws nothing; the next draw shows
// the new picture.
void GlLook::upload(const Adapter& a) {
  Impl& m = *impl_;
  const Rgb8Table shown = a.shown_rgb();
  std::array<std::uint16_t, 256 * 4> pal{};
  for (int i = 0; i < 256; ++i) {
    // Entry 3 fills pal[12] to pal[14] with its red, green and blue as crt_linear gives them;
    // pal[15] stays 0.
    pal[i * 4] = crt_linear(shown[i].r);
    pal[i * 4 + 1] = crt_linear(shown[i].g);
    pal[i * 4 + 2] = crt_linear(shown[i].b);
  }
  Gl& gl = m.gl;
  gl.ActiveTexture(GL_TEXTURE0 + kIndex);
  gl.BindTexture(GL_TEXTURE_2D, m.tex[kIndex]);
  // Writes into the storage made in open, so vram must hold at least kWidth x kHeight bytes.
  gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RED_INTEGER, GL_UNSIGNED_BYTE, a.vram().data());
  gl.ActiveTexture(GL_TEXTURE0 + kPalette);
  gl.BindTexture(GL_TEXTURE_2D, m.tex[kPalette]);
  gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 1, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, pal.data());
  m.glow_due = true;
}

// Put before a frame's commands, with end_frame after them: the time measured is what the GPU
// spends on the commands between the two.
void GlLook::begin_frame() { impl_->timer.begin(); }
void GlLook::end_frame() { impl_->timer.end(); }
bool GlLook::gpu_time(std::int64_t& ns) { return impl_->timer.result(ns); }

// Fills the viewport of the window's framebuffer and returns whether the layout drawn has beams.
bool GlLook::draw(Look look, ScaleMode scale, int out_w, int out_h) {
  Impl& m = *impl_;
  Gl& gl = m.gl;
  gl.BindVertexArray(m.vao);
  // Bound again for every draw, so that bindings changed elsewhere in the context do no harm.
  for (int u = 0; u < kUnits; ++u) {
    gl.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u));
    gl.BindTexture(GL_TEXTURE_2D, m.tex[u]);
  }
  // Must come before the test below, since it decides `beams` for this layout.
  m.make_tables(look, scale, out_w, out_h);
  // The glow depends on the picture and not on the output size, so redrawing the same picture
  // skips this pass. While a look without beams is drawn the flag stays set, and the glow is made
  // when beams return.
  if (m.beams && m.glow_due) {
    // The glow texture is the target here, so it must not be read at once.
    gl.ActiveTexture(GL_TEXTURE0 + kGlow);
    // Reading a texture while drawing into it is undefined in OpenGL.
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, m.fbo);
    // The glow has one texel per screen pixel, so the viewport shrinks for this pass and is set to
    // the output size again below.
    gl.Viewport(0, 0, kWidth, kHeight);
    gl.UseProgram(m.glow_prog);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Unit kGlow is still the active one, so this gives the look pass its texture back.
    gl.BindTexture(GL_TEXTURE_2D, m.tex[kGlow]);
    m.glow_due = false;
  }
  gl.Viewport(0, 0, out_w, out_h);
  gl.UseProgram(m.look_prog);
  gl.Uniform1i(m.u_out_h, out_h);
  gl.DrawArrays(GL_TRIANGLES, 0, 3);
  return m.beams;
}

// Call after draw, as the layer is blended with what is already there. `argb` holds w x h pixels
// without gaps between rows, and `scale` must be at least 1 because the shader divides by it.
void GlLook::overlay(const std::uint32_t* argb, int w, int h, int scale, int out_w, int out_h) {
  Impl& m = *impl_;
  Gl& gl = m.gl;
  // A unit of its own, past the look's.
  gl.ActiveTexture(GL_TEXTURE0 + kUnits);
  gl.BindTexture(GL_TEXTURE_2D, m.layer_tex);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // On a little-endian machine 0xFF102030 lies in memory as 30 20 10 FF, so the texture's red
  // channel holds the blue. The shader swaps the two back.
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, argb);
  gl.BindVertexArray(m.vao);
  gl.Viewport(0, 0, out_w, out_h);
  gl.UseProgram(m.layer_prog);
  if (GLint at = gl.GetUniformLocation(m.layer_prog, "uLayer"); at >= 0) gl.Uniform1i(at, kUnits);
  // The shader counts rows from the top: with out_h 600 and scale 2, window row 599 reads layer
  // row 0 and window row 0 asks for row 299, which is discarded if the layer is shorter.
  gl.Uniform4i(m.u_layer_at, out_h, scale, 0, 0);
  gl.Enable(GL_BLEND);
  // The colours are not multiplied by alpha beforehand, so the blending does it.
  gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Vertices 0, 1 and 2 land on (-1,-1), (3,-1) and (-1,3): one triangle that covers the whole
  // viewport.
  gl.DrawArrays(GL_TRIANGLES, 0, 3);
  // Left on, blending would also apply to the next frame's look pass.
  gl.Disable(GL_BLEND);
}

// Call after drawing and before the window swaps its buffers, since the back buffer's contents are
// undefined after a swap. On failure `rgb` is left as it was.
bool GlLook::read(int out_w, int out_h, std::vector<std::uint8_t>& rgb) {
  Gl& gl = impl_->gl;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(out_w) * out_h * 4);
  gl.ReadPixels(0, 0, out_w, out_h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  if (gl.GetError() != GL_NO_ERROR) return false;
  rgb.resize(static_cast<std::size_t>(out_w) * out_h * 3);
  // OpenGL's rows run from the bottom.
  for (int y = 0; y < out_h; ++y) {
    // With out_h 480, output row 0 comes from row 479 of what was read.
    const std::uint8_t* in = rgba.data() + static_cast<std::size_t>(out_h - 1 - y) * out_w * 4;
    std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * out_w * 3;
    // Copies three bytes of every four, which drops the alpha.
    for (int x = 0; x < out_w; ++x) std::memcpy(out + x * 3, in + x * 4, 3);
  }
  return true;
}

}  // namespace talvemor
