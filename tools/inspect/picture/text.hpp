#pragma once
// Text in the embedded DejaVu Sans, rasterised by stb_truetype and blended onto a canvas.
#include <memory>
#include <string>
#include <string_view>

#include "canvas.hpp"

namespace ambrel::picture {

class Font {
 public:
  Font();
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Draws UTF-8 text (ill-formed bytes and control characters as U+FFFD) starting at x with its
  // baseline at `baseline`, `pixels` high; returns the pen's advance.
  int draw(Canvas& canvas, int x, int baseline, std::string_view text, int pixels, Rgb colour);
  int width(std::string_view text, int pixels);
  // Height above the baseline of the tallest capitals, and the distance between two lines.
  int ascent(int pixels) const;
  int line_height(int pixels) const;
  // `text` cut to at most `width` pixels, ending with an ellipsis when it was cut.
  std::string fit(std::string_view text, int pixels, int width);

 private:
  struct State;
  int run(Canvas* canvas, int x, int baseline, std::string_view text, int pixels, Rgb colour);
  std::unique_ptr<State> state_;
};

}  // namespace ambrel::picture
