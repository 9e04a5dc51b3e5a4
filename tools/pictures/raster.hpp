#pragma once
// A small, deterministic raster kit for the show's pictures: planes of
// real values (pixel values 0..255, or coverage 0..1 for masks), shapes
// with anti-aliased edges, box blurs, outlines and emboss shading.
//
// Only +, -, x, / and sqrt are used on reals (all correctly rounded), and
// the trigonometry below is our own polynomial, so the output does not
// depend on the C library's sin or exp or on how the compiler folds them.
#include <cstdint>
#include <functional>
#include <vector>

namespace talvemor::art {

struct Plane {
  int w = 0, h = 0;
  std::vector<double> v;

  Plane() = default;
  Plane(int width, int height, double fill = 0.0)
      : w(width), h(height), v(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill) {}
  double& at(int x, int y) { return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]; }
  double at(int x, int y) const { return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]; }
  // Outside the plane reads as `outside`.
  double get(int x, int y, double outside = 0.0) const {
    return (x < 0 || y < 0 || x >= w || y >= h) ? outside : at(x, y);
  }
};

using Shade = std::function<double(int x, int y)>;  // a value for each pixel

constexpr double kPi = 3.14159265358979323846;

double clamp(double v, double lo, double hi);
double mix(double a, double b, double t);  // a + (b - a) t
double smoothstep(double e0, double e1, double x);
double dsin(double x);
double dcos(double x);
double datan2(double y, double x);  // -pi..pi
// Smooth value noise in 0..1 on a grid of `cell` pixels, from a fixed seed.
double noise(double x, double y, double cell, std::uint32_t seed);
// 4 x 4 ordered dither offset in -0.5..0.5.
double bayer(int x, int y);

// Coverage of a pixel whose centre lies `d` pixels outside an edge
// (negative inside): a one-pixel anti-aliasing ramp.
inline double edge_cover(double d) { return clamp(0.5 - d, 0.0, 1.0); }

// Signed distance from (px, py) to a rounded box with centre (cx, cy),
// half-sizes (hx, hy) and corner radius r; negative inside.
double rounded_box_distance(double px, double py, double cx, double cy, double hx, double hy, double r);

// Masks of shapes, in the coordinates of a plane of size w x h.
Plane rounded_box_mask(int w, int h, double x0, double y0, double x1, double y1, double r);
Plane disc_mask(int w, int h, double cx, double cy, double r);

// p = p (1 - a) + shade a, a = mask x opacity, for the mask placed with its
// top-left at (ox, oy) on `dst`; shade is asked in dst coordinates.
void paint(Plane& dst, const Plane& mask, int ox, int oy, const Shade& shade, double opacity = 1.0);
void paint(Plane& dst, const Plane& mask, int ox, int oy, double value, double opacity = 1.0);
void fill(Plane& dst, const Shade& shade);

// A copy with `n` empty pixels on every side.
Plane pad(const Plane& m, int n);
// Box blur of radius r, repeated `passes` times (3 passes is close to a
// Gaussian); outside reads as 0.
Plane blur(const Plane& m, int r, int passes);
// Grows a mask by r pixels: the maximum over a disc of radius r.
Plane dilate(const Plane& m, double r);
// Light from the top left on a soft copy of the mask: > 0 on edges facing
// the light, < 0 on edges facing away, 0 on flat parts; about -1..1.
Plane emboss(const Plane& m, int softness);

// Pixel values, rounded and held to 0..255.
std::vector<std::uint8_t> to_bytes(const Plane& p);

}  // namespace talvemor::art
