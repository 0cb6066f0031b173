/*
 * Turns UTF-8 text into pixels with one font held in memory. Drawing and measuring share one loop,
 * which decodes a character, finds its glyph, applies kerning, blends the bitmap if there is a
 * canvas and moves the pen; cutting text to a width measures candidates with it. Metrics are read
 * on construction, while glyph bitmaps are made when first drawn at a size and then kept.
 */
#include "text.hpp"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "embedded_font.hpp"
#include "norvik/platform/fatal.hpp"
#include "norvik/text/utf.hpp"

// stb_truetype reaches only exact maths (sqrt, fabs, floor, ceil) when it draws ordinary
// bitmaps; the inexact ones belong to features we do not use, and must stay unreached so that
// every system draws the same pixels.
namespace {
// Typed double so that it can stand as the value of the macros' comma expressions.
[[noreturn]] double inexact_maths_reached() {
  norvik::platform::fatal("stb_truetype reached a maths function that differs between systems");
}
}  // namespace
#define STBTT_ifloor(x) (static_cast<int>(std::floor(x)))
#define STBTT_iceil(x) (static_cast<int>(std::ceil(x)))
#define STBTT_sqrt(x) std::sqrt(x)
#define STBTT_fabs(x) std::fabs(x)
#define STBTT_pow(x, y) ((void)(x), (void)(y), inexact_maths_reached())
#define STBTT_fmod(x, y) ((void)(x), (void)(y), inexact_maths_reached())
#define STBTT_cos(x) ((void)(x), inexact_maths_reached())
#define STBTT_acos(x) ((void)(x), inexact_maths_reached())
#define STBTT_assert(x) NORVIK_CHECK(x, "stb_truetype: " #x)
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb_truetype.h"

namespace ambrel::picture {

struct Font::State {
  struct Glyph {
    int x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<unsigned char> alpha;
  };
  stbtt_fontinfo info{};
  int ascent = 0, descent = 0, gap = 0, capitals = 0;
  std::map<std::pair<int, int>, Glyph> glyphs;  // by (pixels, glyph index)

  float scale(int pixels) const {
    return stbtt_ScaleForPixelHeight(&info, static_cast<float>(pixels));
  }

  const Glyph& glyph(int pixels, int index) {
    // A glyph is rasterised once for each pixel size. One without ink, such as a space, is kept
    // too, with empty alpha. std::map leaves its nodes in place, so the returned reference
    // survives later insertions.
    const auto [it, fresh] = glyphs.try_emplace({pixels, index});
    Glyph& g = it->second;
    if (fresh) {
      const float s = scale(pixels);
      int x1 = 0, y1 = 0;
      stbtt_GetGlyphBitmapBox(&info, index, s, s, &g.x0, &g.y0, &x1, &y1);
      g.width = x1 - g.x0;
      g.height = y1 - g.y0;
      if (g.width > 0 && g.height > 0) {
        g.alpha.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
        stbtt_MakeGlyphBitmap(&info, g.alpha.data(), g.width, g.height, g.width, s, s, index);
      }
    }
    return g;
  }
};

Font::Font() : state_(std::make_unique<State>()) {
  // stb_truetype keeps this pointer instead of a copy, so the font data must outlive the Font.
  const unsigned char* data = embedded_font_data();
  NORVIK_CHECK(stbtt_InitFont(&state_->info, data, stbtt_GetFontOffsetForIndex(data, 0)) != 0,
               "the embedded font cannot be read");
  stbtt_GetFontVMetrics(&state_->info, &state_->ascent, &state_->descent, &state_->gap);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The top of the H in unscaled font units; ascent() scales it for each size.
  stbtt_GetCodepointBox(&state_->info, 'H', &x0, &y0, &x1, &y1);
  state_->capitals = y1;
}

Font::~Font() = default;

int Font::ascent(int pixels) const {
  return static_cast<int>(std::ceil(static_cast<float>(state_->capitals) * state_->scale(pixels)));
}

int Font::line_height(int pixels) const {
  const float s = state_->scale(pixels);
  // The descent is negative below the baseline, so subtracting it adds its depth.
  return static_cast<int>(
      std::ceil(static_cast<float>(state_->ascent - state_->descent + state_->gap) * s));
}

int Font::run(Canvas* canvas, int x, int baseline, std::string_view text, int pixels, Rgb colour) {
  const float s = state_->scale(pixels);
  float pen = static_cast<float>(x);
  int previous = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The loop has no step of its own: it relies on decode_utf8 moving pos on, even over
    // ill-formed bytes.
    auto c = norvik::text::decode_utf8(text, pos);
    char32_t code = c && *c >= 0x20 && (*c < 0x7F || *c >= 0xA0) ? *c : char32_t{0xFFFD};
    const int index = stbtt_FindGlyphIndex(&state_->info, static_cast<int>(code));
    if (previous != 0) {
      pen += static_cast<float>(stbtt_GetGlyphKernAdvance(&state_->info, previous, index)) * s;
    }
    if (canvas) {
      const State::Glyph& g = state_->glyph(pixels, index);
      // The pen stays fractional and is rounded for each glyph alone, so rounding errors do not
      // add up along the line.
      const int left = static_cast<int>(std::floor(pen + 0.5f)) + g.x0;
      for (int row = 0; row < g.height; ++row) {
        for (int column = 0; column < g.width; ++column) {
          const int a = g.alpha[static_cast<std::size_t>(row * g.width + column)];
          // Widens coverage from 0..255 to 0..256: 127 stays 127, 128 becomes 129 and 255 becomes
          // 256.
          if (a != 0) canvas->blend(left + column, baseline + g.y0 + row, colour, a + (a >> 7));
        }
      }
    }
    int advance = 0, bearing = 0;
    stbtt_GetGlyphHMetrics(&state_->info, index, &advance, &bearing);
    pen += static_cast<float>(advance) * s;
    previous = index;
  }
  return static_cast<int>(std::floor(pen + 0.5f)) - x;
}

int Font::draw(Canvas& canvas, int x, int baseline, std::string_view text, int pixels, Rgb colour) {
  return run(&canvas, x, baseline, text, pixels, colour);
}

int Font::width(std::string_view text, int pixels) { return run(nullptr, 0, 0, text, pixels, {}); }

std::string Font::fit(std::string_view text, int pixels, int width_limit) {
  if (width(text, pixels) <= width_limit) return std::string(text);
  static constexpr std::string_view ellipsis = "\xE2\x80\xA6";
  // The longest run of whole characters that fits with the ellipsis after it.
  std::vector<std::size_t> ends{0};
  std::size_t pos = 0;
  while (pos < text.size()) {
    norvik::text::decode_utf8(text, pos);
    // Byte offsets after whole characters, so that a cut does not split a UTF-8 sequence.
    ends.push_back(pos);
  }
  auto cut = [&](std::size_t n) {
    std::string candidate(text.substr(0, ends[n]));
    candidate += ellipsis;
    return candidate;
  };
  // cut(high) is too wide (the whole text is); cut(low) fits, unless low is still 0.
  std::size_t low = 0, high = ends.size() - 1;
  // With three characters the search tries 1, then 2 if 1 fitted.
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    (width(cut(middle), pixels) <= width_limit ? low : high) = middle;
  }
  // With low at 0 no tested cut fitted, and the ellipsis alone has not been measured yet; if that
  // is too wide as well, the result is empty.
  if (low > 0 || width(cut(0), pixels) <= width_limit) return cut(low);
  return std::string();
}

}  // namespace ambrel::picture
