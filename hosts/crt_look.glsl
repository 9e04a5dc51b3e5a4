// The monitor's look on the GPU: the same integers as the CPU form
// (hosts/crt_look.cpp), so both draw the same bytes. One source for the
// window (OpenGL 3.3 core or OpenGL ES 3.0) and the page (WebGL2): each
// puts its version line first, then one of
//   #define VERTEX     a triangle over the whole output
//   #define GLOW_PASS  the glow of the 320 x 200 frame, into an RGBA16UI target
//   (neither)          the picture: beam lines, mask, glow and gain (crt),
//                      or square pixels in linear light (sharp)
precision highp float;
precision highp int;

#ifdef VERTEX
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
#else

precision highp usampler2D;

uniform usampler2D uIndex;    // R8UI 320 x 200: screen memory
uniform usampler2D uPalette;  // RGBA16UI 256 x 1: the shown colours in linear light
uniform usampler2D uGlow;     // RGBA16UI 320 x 200: the glow pass's output

const uint kBlur[5] = uint[5](1u, 4u, 6u, 4u, 1u);
const uint kGlow = 7864u;  // the glow's strength in 1/65536, as kCrtGlow

uvec3 linear_at(int x, int y) {
  uint i = texelFetch(uIndex, ivec2(x, y), 0).r;
  return texelFetch(uPalette, ivec2(int(i), 0), 0).rgb;
}

#ifdef GLOW_PASS
out uvec4 glow_out;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  uvec3 sum = uvec3(0u);
  for (int j = -2; j <= 2; ++j) {
    int y = clamp(p.y + j, 0, 199);
    uvec3 across = uvec3(0u);
    for (int i = -2; i <= 2; ++i) across += kBlur[i + 2] * linear_at(clamp(p.x + i, 0, 319), y);
    sum += kBlur[j + 2] * across;
  }
  // (sum * kGlow + 2^23) >> 24 in 32 bits: sum is below 2^24.
  uvec3 a = (sum >> 12u) * kGlow;
  uvec3 b = (sum & 4095u) * kGlow + 8388608u;
  glow_out = uvec4((a + (b >> 12u)) >> 12u, 0u);
}

#else
out vec4 colour;

uniform usampler2D uCols;    // RGBA16UI w x 1: each column's two source columns and weight
uniform usampler2D uRows;    // RGBA16UI h x 1: crt (line, c0, c1), sharp (line, line, weight)
uniform usampler2D uEncode;  // R8UI 256 x 256: linear light to 8 bits
uniform ivec4 uDest;         // the picture: x, y from the top left, w, h
uniform int uOutH;           // the output's height
uniform int uBeams;          // 1: crt, 0: sharp
uniform uvec3 uMaskEven;     // mask and gain, r g b, in 1/32768
uniform uvec3 uMaskOdd;

uvec3 blend(uvec3 a, uvec3 b, uint w1) { return (a * (65536u - w1) + b * w1 + 32768u) >> 16u; }

uint encode(uint v) { return texelFetch(uEncode, ivec2(int(v & 255u), int(v >> 8u)), 0).r; }

void main() {
  int x = int(gl_FragCoord.x) - uDest.x;
  int y = uOutH - 1 - int(gl_FragCoord.y) - uDest.y;
  if (x < 0 || y < 0 || x >= uDest.z || y >= uDest.w) {
    colour = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  uvec4 col = texelFetch(uCols, ivec2(x, 0), 0);
  uvec4 row = texelFetch(uRows, ivec2(y, 0), 0);
  int c0 = int(col.x), c1 = int(col.y);
  uvec3 v;
  if (uBeams == 1) {
    int line = int(row.x);
    uvec3 base = blend(linear_at(c0, line), linear_at(c1, line), col.z);
    uvec3 glow = blend(texelFetch(uGlow, ivec2(c0, line), 0).rgb, texelFetch(uGlow, ivec2(c1, line), 0).rgb, col.z);
    uvec3 w = row.y + ((row.z * base) >> 16u);
    uvec3 light = min(((base * w) >> 16u) + glow, uvec3(65535u));
    uvec3 m = (x & 1) == 0 ? uMaskEven : uMaskOdd;
    v = min(((light * m) >> 16u) * 2u, uvec3(65535u));
  } else {
    int l0 = int(row.x), l1 = int(row.y);
    uvec3 a = blend(linear_at(c0, l0), linear_at(c1, l0), col.z);
    uvec3 b = blend(linear_at(c0, l1), linear_at(c1, l1), col.z);
    v = blend(a, b, row.z);
  }
  colour = vec4(float(encode(v.r)), float(encode(v.g)), float(encode(v.b)), 255.0) / 255.0;
}
#endif
#endif
