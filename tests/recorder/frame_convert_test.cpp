// The enlargements into the encoders' planes against what the general
// scaler makes of the same picture: byte for byte where the format is
// lossless, each sample within 1 for yuv420p.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "hosts/frame_convert.hpp"

using namespace talvemor;

namespace {

// Checks the conversions of a 320 x 200 indexed screen into enlarged bgr0, indexed and yuv420p
// planes, and of a finished bgr0 frame into yuv420p. A fixed set of screens and palettes runs
// through each conversion at several whole factors. The results are held against references built
// here: a plain nearest-neighbour enlargement, the swscale conversion of that enlargement, and the
// chroma sum written out in full. Frames own the sample memory, and the conversions write to it
// through plane pointers.
struct Picture {
  std::string name;
  std::vector<std::uint8_t> screen;  // 320 x 200 indexes
  Rgb8Table colours;
};

// Palettes and screens that stress the chroma: saturated neighbours, greys,
// one-pixel stripes that a 2 x 2 block straddles, random everything.
std::vector<Picture> pictures() {
  std::vector<Picture> out;
  // The fixed seed gives the same pictures on each run. The noise and the three random palettes
  // draw from this one generator, so reordering those steps changes the pictures.
  std::mt19937 rng(11);
  auto random_colours = [&] {
    Rgb8Table t{};
    for (auto& c : t) c = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
    return t;
  };
  Rgb8Table grey{}, primaries{};
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    grey[i] = {v, v, v};
    const int k = i % 8;
    // The low three bits of the index switch the three components between 0 and 255, so index 5
    // gives {255, 0, 255}. The eight colours repeat through the table.
    primaries[i] = {static_cast<std::uint8_t>(k & 1 ? 255 : 0), static_cast<std::uint8_t>(k & 2 ? 255 : 0),
                    static_cast<std::uint8_t>(k & 4 ? 255 : 0)};
  }
  std::vector<std::uint8_t> noise(kScreenBytes), stripes(kScreenBytes), blocks(kScreenBytes);
  for (int i = 0; i < kScreenBytes; ++i) {
    const int x = i % kWidth, y = i / kWidth;
    noise[i] = static_cast<std::uint8_t>(rng());
    // Each row shifts the pattern by 3, so neighbours differ both across and down. The values stay
    // in 0 to 7, which reaches all eight primaries.
    stripes[i] = static_cast<std::uint8_t>((x + 3 * y) % 8);
    // Patches 3 wide and 2 high: x = 10, y = 4 gives (3 ^ 2) * 37 = 37. The XOR stays below 128
    // and 37 is odd, so different XOR values keep different indexes after the cut to 8 bits.
    blocks[i] = static_cast<std::uint8_t>(((x / 3) ^ (y / 2)) * 37);
  }
  out.push_back({"noise, random colours", noise, random_colours()});
  out.push_back({"noise, greys", noise, grey});
  out.push_back({"stripes, primaries", stripes, primaries});
  out.push_back({"blocks, random colours", blocks, random_colours()});
  out.push_back({"stripes, random colours", stripes, random_colours()});
  return out;
}

struct Frame {
  int w, h;
  std::vector<std::uint8_t> p0, p1, p2;
  // The pointers lead into this Frame's vectors, so it must outlive the PlaneSet. The frame does
  // not store its pixel size: bytes_per_pixel has to be the value given to make_frame, or the row
  // length will not match the buffer.
  PlaneSet planes(int bytes_per_pixel, bool chroma) {
    PlaneSet s;
    s.data[0] = p0.data();
    s.linesize[0] = static_cast<std::ptrdiff_t>(w) * bytes_per_pixel;
    if (chroma) {
      s.data[1] = p1.data();
      s.data[2] = p2.data();
      // Chroma has half the width and half the height, which needs even frame sizes; every size
      // used here is even.
      s.linesize[1] = s.linesize[2] = w / 2;
    }
    return s;
  }
};

// The planes start at 0xCD and not at zero, so a sample that a conversion leaves unwritten does
// not pass for black. The chroma planes are allocated even for formats that do not use them.
Frame make_frame(int w, int h, int bytes_per_pixel) {
  return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * bytes_per_pixel, 0xCD),
          std::vector<std::uint8_t>(static_cast<std::size_t>(w / 2) * (h / 2), 0xCD),
          std::vector<std::uint8_t>(static_cast<std::size_t>(w / 2) * (h / 2), 0xCD)};
}

// What the recorder made before: every frame pixel from the nearest screen
// pixel as bgr0, then the scaler into yuv420p with its BT.709 settings.
std::vector<std::uint8_t> nearest_bgr0(const Picture& p, int w, int h) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Multiplying before dividing keeps the integer mapping right: at 1600 x 1200, frame pixel
      // (7, 11) gives x = 7 * 320 / 1600 = 1 and y = 11 * 200 / 1200 = 1, so index 321 of the
      // screen.
      const Rgb8 c = p.colours[p.screen[kWidth * (y * kHeight / h) + x * kWidth / w]];
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * w + x) * 4];
      // The fourth byte counts too, since the bgr0 test compares the whole plane and so expects
      // the conversion to write 0 there.
      o[0] = c.b, o[1] = c.g, o[2] = c.r, o[3] = 0;
    }
  return out;
}

Frame scaler_yuv420p(const std::vector<std::uint8_t>& bgr0, int w, int h) {
  // Input and output have the same size, so the scaler changes only the colour format and halves
  // the chroma.
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR0, w, h, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  EXPECT_NE(sws, nullptr);
  // The 1 marks the RGB source as full range and the first 0 the YUV output as limited range. The
  // second 0 is the brightness offset, and 1 << 16 is 1.0 in 16.16 fixed point for contrast and
  // saturation.
  sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                           1 << 16, 1 << 16);
  Frame f = make_frame(w, h, 1);
  const std::uint8_t* src[1] = {bgr0.data()};
  const int src_stride[1] = {w * 4};
  std::uint8_t* dst[3] = {f.p0.data(), f.p1.data(), f.p2.data()};
  const int dst_stride[3] = {w, w / 2, w / 2};
  sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
  sws_freeContext(sws);
  return f;
}

struct Size {
  int fx, fy;
};
// These are factors, not pixels. Odd ones make a 2 x 2 chroma block straddle screen pixels: at 5
// across, frame columns 4 and 5 belong to screen pixels 0 and 1. At 1 x 1 each block covers four
// screen pixels.
constexpr Size kSizes[] = {{5, 6}, {1, 1}, {2, 2}, {3, 2}, {4, 4}};

std::string size_name(Size s) { return std::to_string(kWidth * s.fx) + "x" + std::to_string(kHeight * s.fy); }

}  // namespace

TEST(FrameConvert, Bgr0IsTheNearestEnlargementByteForByte) {
  for (const Picture& p : pictures()) {
    for (Size s : {Size{5, 6}, Size{1, 1}, Size{3, 1}, Size{2, 7}}) {
      const int w = kWidth * s.fx, h = kHeight * s.fy;
      Frame f = make_frame(w, h, 4);
      enlarge_bgr0(p.screen.data(), frame_colours(p.colours), s.fx, s.fy, f.planes(4, false));
      ASSERT_EQ(f.p0, nearest_bgr0(p, w, h)) << p.name << " at " << size_name(s);
    }
  }
}

TEST(FrameConvert, IndexedIsTheNearestEnlargementByteForByte) {
  for (const Picture& p : pictures()) {
    for (Size s : {Size{5, 6}, Size{1, 1}, Size{3, 1}, Size{2, 7}}) {
      const int w = kWidth * s.fx, h = kHeight * s.fy;
      // The output holds palette indexes at one byte a pixel, so the colours play no part here.
      Frame f = make_frame(w, h, 1);
      enlarge_indexed(p.screen.data(), s.fx, s.fy, f.planes(1, false));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(f.p0[static_cast<std::size_t>(y) * w + x], p.screen[kWidth * (y / s.fy) + x / s.fx])
              << p.name << " at " << size_name(s) << " (" << x << ", " << y << ")";
    }
  }
}

TEST(FrameConvert, Yuv420pIsWithinOneOfTheScaler) {
  for (const Picture& p : pictures()) {
    for (Size s : kSizes) {
      const int w = kWidth * s.fx, h = kHeight * s.fy;
      Frame want = scaler_yuv420p(nearest_bgr0(p, w, h), w, h);
      Frame got = make_frame(w, h, 1);
      enlarge_yuv420p(p.screen.data(), frame_colours(p.colours), s.fx, s.fy, got.planes(1, true));
      const char* names[3] = {"Y", "U", "V"};
      const std::vector<std::uint8_t>* g[3] = {&got.p0, &got.p1, &got.p2};
      const std::vector<std::uint8_t>* e[3] = {&want.p0, &want.p1, &want.p2};
      for (int k = 0; k < 3; ++k) {
        int worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < g[k]->size(); ++i) {
          const int d = std::abs(int{(*g[k])[i]} - int{(*e[k])[i]});
          // The strict comparison keeps the first sample with the largest difference, so each
          // plane gives one message naming its worst spot. If all match, both values stay 0.
          if (d > worst) worst = d, at = i;
        }
        EXPECT_LE(worst, 1) << p.name << " at " << size_name(s) << ": " << names[k] << " sample " << at << " is "
                            << int{(*g[k])[at]} << ", the scaler's " << int{(*e[k])[at]};
      }
    }
  }
}

// The exact form the enlargement takes, sample by sample from the frame
// pixels: Y of the pixel itself; U and V the rounded sum of the two pixels
// across times the rows' weights 1, 3, 3, 1 down (edge rows repeated).
TEST(FrameConvert, Yuv420pIsThePlainSumOfFramePixelsExactly) {
  for (const Picture& p : pictures()) {
    for (Size s : {Size{5, 6}, Size{1, 1}, Size{3, 1}, Size{2, 7}, Size{3, 2}}) {
      const int w = kWidth * s.fx, h = kHeight * s.fy;
      const FrameColours c = frame_colours(p.colours);
      Frame got = make_frame(w, h, 1);
      enlarge_yuv420p(p.screen.data(), c, s.fx, s.fy, got.planes(1, true));
      auto index = [&](int x, int y) { return p.screen[kWidth * (y / s.fy) + x / s.fx]; };
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(got.p0[static_cast<std::size_t>(y) * w + x], c.y[index(x, y)])
              << p.name << " at " << size_name(s) << ": Y (" << x << ", " << y << ")";
      // The weights add up to 8, and two columns make 16. The tables hold chroma times 64, so the
      // sum is 1024 times the sample, hence the shift by 10 with 512 added to round. A flat 8192
      // sums to 131072 and gives 128.
      static constexpr int kDown[4] = {1, 3, 3, 1};
      for (int j = 0; j < h / 2; ++j)
        for (int i = 0; i < w / 2; ++i) {
          int su = 0, sv = 0;
          for (int k = 0; k < 4; ++k) {
            // The four rows surround the pair 2j and 2j + 1. For j = 0 they are -1, 0, 1, 2,
            // clamped to 0, 0, 1, 2, so row 0 weighs 1 + 3 = 4; the last row gains likewise at the
            // bottom.
            const int y = std::clamp(2 * j - 1 + k, 0, h - 1);
            for (int x : {2 * i, 2 * i + 1}) {
              su += kDown[k] * c.u64[index(x, y)];
              sv += kDown[k] * c.v64[index(x, y)];
            }
          }
          const std::size_t at = static_cast<std::size_t>(j) * (w / 2) + i;
          ASSERT_EQ(got.p1[at], (su + 512) >> 10) << p.name << " at " << size_name(s) << ": U (" << i << ", " << j << ")";
          ASSERT_EQ(got.p2[at], (sv + 512) >> 10) << p.name << " at " << size_name(s) << ": V (" << i << ", " << j << ")";
        }
    }
  }
}

// A frame drawn at its own size (the monitor's look) samples as the
// enlargements do: of an enlargement it makes their very bytes, and of any
// picture it stays within 1 of the scaler.
TEST(FrameConvert, Bgr0FramesConvertAsTheEnlargementsDo) {
  for (const Picture& p : pictures()) {
    for (Size s : {Size{5, 6}, Size{1, 1}, Size{3, 1}, Size{2, 7}}) {
      const int w = kWidth * s.fx, h = kHeight * s.fy;
      const std::vector<std::uint8_t> bgr0 = nearest_bgr0(p, w, h);
      Frame want = make_frame(w, h, 1), got = make_frame(w, h, 1);
      enlarge_yuv420p(p.screen.data(), frame_colours(p.colours), s.fx, s.fy, want.planes(1, true));
      // The fourth argument is the distance between rows in pixels, not bytes; here the rows are
      // packed, so it equals the width.
      bgr0_to_yuv420p(reinterpret_cast<const std::uint32_t*>(bgr0.data()), w, h, w, got.planes(1, true));
      ASSERT_EQ(got.p0, want.p0) << p.name << " at " << size_name(s) << ": Y";
      ASSERT_EQ(got.p1, want.p1) << p.name << " at " << size_name(s) << ": U";
      ASSERT_EQ(got.p2, want.p2) << p.name << " at " << size_name(s) << ": V";
    }
  }
  // Every pixel its own colour, rows further apart than the frame is wide.
  std::mt19937 rng(5);
  // Row 1 starts at element 330, not 322, so a conversion that took the width for the stride would
  // drift by 8 pixels a row.
  const int w = 322, h = 198, stride = 330;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(stride) * h);
  // The random words fill the unused fourth byte as well, which must not affect the result.
  for (auto& v : px) v = static_cast<std::uint32_t>(rng());
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(w) * h * 4);
  // The reference helper expects packed rows, so the 8 extra pixels at the end of each row are
  // dropped here.
  for (int y = 0; y < h; ++y) std::memcpy(&packed[static_cast<std::size_t>(y) * w * 4], &px[static_cast<std::size_t>(y) * stride], w * 4);
  Frame want = scaler_yuv420p(packed, w, h), got = make_frame(w, h, 1);
  bgr0_to_yuv420p(px.data(), w, h, stride, got.planes(1, true));
  const std::vector<std::uint8_t>* g[3] = {&got.p0, &got.p1, &got.p2};
  const std::vector<std::uint8_t>* e[3] = {&want.p0, &want.p1, &want.p2};
  for (int k = 0; k < 3; ++k)
    for (std::size_t i = 0; i < g[k]->size(); ++i)
      ASSERT_LE(std::abs(int{(*g[k])[i]} - int{(*e[k])[i]}), 1) << "plane " << k << " sample " << i;
}
