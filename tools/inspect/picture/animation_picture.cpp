// An animation as small multiples: a panel per keyed bone (a lane per channel: translation,
// rotation, scale, visibility) and per blend-shape weight curve, every lane against the same
// frames; notifications on a timeline above them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "canvas.hpp"
#include "picture.hpp"
#include "style.hpp"
#include "text.hpp"

namespace ambrel::picture {
namespace {

// In the order x, y, z, w; the legend in title() names them by the same indices.
constexpr Rgb component_colours[] = {{214, 62, 62}, {46, 150, 62}, {48, 100, 214}, {176, 124, 24}};
constexpr Rgb single_colour{132, 72, 196};  // a lane with one value: a weight, a visibility
constexpr Rgb lane_background{255, 255, 255};
constexpr Rgb zero_line{222, 226, 232};

// Key dots are a darker shade of their line's colour.
Rgb key_colour(Rgb line) { return shade(line, 150); }

// The colour follows from the curve's position in its lane, and a lane with a single curve gets
// the separate colour. The remainder keeps the index in the table: a fifth component would take
// the first colour again.
Rgb colour_of(std::size_t component, std::size_t components) {
  return components == 1 ? single_colour
                         : component_colours[component % std::size(component_colours)];
}

// The letters must agree with the legend text in title().
const char* channel_letter(Channel channel) {
  switch (channel) {
    case Channel::Translation: return "T";
    case Channel::Rotation: return "R";
    case Channel::Scale: return "S";
    case Channel::Visibility: return "V";
  }
  return "?";
}

// The start values are the wrong way round so that the first add() sets both ends. Until then
// first is greater than last, so any must be checked before the range is used.
struct FrameRange {
  std::uint32_t first = std::numeric_limits<std::uint32_t>::max(), last = 0;
  bool any = false;
  void add(std::uint32_t frame) {
    first = std::min(first, frame);
    last = std::max(last, frame);
    any = true;
  }
};

// Takes in notifications as well as keys, and keys whose value is not finite, so that each frame
// drawn later lies inside the range and frame_x() never subtracts below zero.
FrameRange frame_range(const Animation& animation) {
  FrameRange range;
  for (const BoneCurves& bone : animation.bones) {
    for (const Track& track : bone.tracks) {
      for (const auto& keys : track.components) {
        for (const Key& key : keys) range.add(key.frame);
      }
    }
  }
  for (const WeightCurve& curve : animation.weights) {
    for (const Key& key : curve.keys) range.add(key.frame);
  }
  for (const Notification& notification : animation.notifications) {
    for (std::uint32_t frame : notification.frames) range.add(frame);
  }
  return range;
}

// Across a plot: frame f at this x (a pixel position; pixel centres are at +0.5).
float frame_x(const Rect& area, std::uint32_t first, std::uint32_t last, std::uint32_t frame) {
  // A single frame has no span to divide by and goes to the middle.
  if (last == first) return static_cast<float>(area.x) + static_cast<float>(area.width - 1) / 2;
  // The last frame falls on the last column, hence width - 1: with x 10, width 101 and frames 0 to
  // 50, frame 25 lands at 10 + 25 * 100 / 50 = 60.
  return static_cast<float>(area.x) + static_cast<float>(frame - first) *
                                          static_cast<float>(area.width - 1) /
                                          static_cast<float>(last - first);
}

// Pixel rows grow downwards, so the high value is at the top: with y 20, height 51 and a range of
// -1 to 1, the value 0.5 lands at 20 + 0.5 * 50 / 2 = 32.5. The two ends must differ, which is why
// value_range() widens a flat curve.
float value_y(const Plot& plot, float value) {
  return static_cast<float>(plot.area.y) +
         (plot.high - value) * static_cast<float>(plot.area.height - 1) / (plot.high - plot.low);
}

// A step between frame ticks of 1, 2 or 5 times a power of ten, giving at most `most` ticks.
std::uint64_t tick_step(std::uint64_t span, int most) {
  const auto limit = static_cast<std::uint64_t>(std::max(most, 1));
  for (std::uint64_t magnitude = 1;; magnitude *= 10) {
    for (std::uint64_t m : {1u, 2u, 5u}) {
      // For a span of 240 and a limit of 10, a step of 20 gives 12, which is too many, and 50
      // gives 4, so 50 is taken.
      if (span / (m * magnitude) <= limit) return m * magnitude;
    }
  }
}

// Ticks and their frame numbers below `area`.
void frame_ticks(Canvas& canvas, Font& font, const Rect& area, std::uint32_t first,
                 std::uint32_t last, int pixels) {
  const int bottom = area.y + area.height;
  canvas.fill({area.x, bottom, area.width, 1}, rule);
  // The width of five digits is the room counted for each label; the inner max avoids a division
  // by zero.
  const std::uint64_t step =
      tick_step(last - first, area.width / std::max(font.width("00000", pixels), 1));
  // Starts at the first multiple of the step inside the range: first 7 with step 5 gives (7 + 4) /
  // 5 * 5 = 10. The 64-bit f cannot wrap round when last is near the largest 32-bit frame.
  for (std::uint64_t f = (first + step - 1) / step * step; f <= last; f += step) {
    const int x =
        static_cast<int>(std::floor(frame_x(area, first, last, static_cast<std::uint32_t>(f))));
    canvas.fill({x, bottom, 1, 4}, quiet_ink);
    const std::string label = std::to_string(f);
    const int w = font.width(label, pixels);
    const int left = std::clamp(x - w / 2, area.x - 4, area.x + area.width - w + 4);
    font.draw(canvas, left, bottom + 4 + font.ascent(pixels), label, pixels, quiet_ink);
    if (last == first) break;
  }
}

// The range of the finite values of some curves; a flat or empty one is widened around it.
std::pair<float, float> value_range(const std::vector<const std::vector<Key>*>& curves) {
  float low = std::numeric_limits<float>::infinity(), high = -low;
  for (const auto* keys : curves) {
    for (const Key& key : *keys) {
      if (!std::isfinite(key.value)) continue;
      low = std::min(low, key.value);
      high = std::max(high, key.value);
    }
  }
  // Still the wrong way round from the start values: there was no finite key.
  if (low > high) return {0.0f, 1.0f};
  if (!std::isfinite(high - low)) return {low / 2, high / 2};  // plotted at half size below
  if (low == high) {
    // Puts a flat curve at mid-height: a constant 4 gets the range 2 to 6, a constant 0 gets -1 to
    // 1.
    const float d = low != 0 ? std::fabs(low) / 2 : 1.0f;
    return {low - d, high + d};
  }
  return {low, high};
}

// One strip of a panel. The curves point into the Animation, which must stay alive and unchanged
// while lanes exist. When weight is set, channel has no meaning.
struct Lane {
  Channel channel = Channel::Translation;
  bool weight = false;
  std::vector<const std::vector<Key>*> curves;
};

struct Panel {
  std::string name;
  std::vector<Lane> lanes;
};

// Bones come first, then weight curves, each in the animation's order; when room runs out,
// small_multiples() therefore drops the weight curves before the bones. A bone without tracks
// still gets a panel, with no lanes.
std::vector<Panel> panels_of(const Animation& animation) {
  std::vector<Panel> panels;
  for (const BoneCurves& bone : animation.bones) {
    Panel& panel = panels.emplace_back();
    panel.name = bone.name;
    for (const Track& track : bone.tracks) {
      Lane& lane = panel.lanes.emplace_back();
      lane.channel = track.channel;
      for (const auto& keys : track.components) lane.curves.push_back(&keys);
    }
  }
  for (const WeightCurve& curve : animation.weights) {
    Panel& panel = panels.emplace_back();
    panel.name = "blend shape " + curve.name;
    panel.lanes.push_back({Channel::Translation, true, {&curve.keys}});
  }
  return panels;
}

class Drawing {
 public:
  // The dot radius follows the shorter side: 900 pixels give 3, and below 660 it stays at 2.2.
  Drawing(const Animation& animation, Size size)
      : animation_(animation),
        picture_{Image(size.width, size.height, background_bottom), {}},
        canvas_(picture_.image),
        text_(text_sizes(size)),
        dot_(std::max(2.2f, static_cast<float>(std::min(size.width, size.height)) / 300)) {}

  AnimationPicture draw() {
    const int w = picture_.image.width, h = picture_.image.height;
    canvas_.gradient({0, 0, w, h}, background_top, background_bottom);
    // Must come before title(), which prints the frames, and before any axis is drawn.
    range_ = frame_range(animation_);
    int top = title();
    // Notifications count too, so this is reached only when neither they nor the curves have a
    // frame.
    if (!range_.any) {
      const std::string message = "nothing to draw: no keys";
      font_.draw(canvas_, (w - font_.width(message, text_.body)) / 2, (top + h) / 2, message,
                 text_.body, quiet_ink);
      // A member is not moved by a plain return; without std::move the whole image would be
      // copied.
      return std::move(picture_);
    }
    if (!animation_.notifications.empty()) top = timeline(top);
    small_multiples(top);
    return std::move(picture_);
  }

 private:
  int pad() const { return text_.body / 2 + 2; }

  // The title band: the file's name and the animation's facts, the legend on the right.
  int title() {
    const int w = picture_.image.width;
    const int height = 2 * pad() + font_.line_height(text_.title) + font_.line_height(text_.body);
    canvas_.fill({0, 0, w, height}, caption_background);
    static constexpr const char* dot = "  \xC2\xB7  ";
    std::string facts = significant(animation_.frame_rate, 4) + " fps";
    if (range_.any) {
      facts += dot;
      facts += "frames " + std::to_string(range_.first) + " to " + std::to_string(range_.last);
      facts += dot;
      // The time between the first and last frame: 0 to 45 at 30 fps gives 1.5 s. A frame rate of
      // zero makes this infinite or NaN, and a negative one can make it negative; the facts then
      // say that the duration is unknown.
      const float seconds = static_cast<float>(range_.last - range_.first) / animation_.frame_rate;
      facts += std::isfinite(seconds) && seconds >= 0 ? significant(seconds, 3) + " s"
                                                      : "duration unknown";
    } else {
      facts += dot;
      facts += "no keys";
    }
    if (animation_.looping) facts += std::string(dot) + "looping";
    facts += dot + counted(animation_.bones.size(), "keyed bone", "keyed bones");
    if (!animation_.weights.empty())
      facts += dot + counted(animation_.weights.size(), "blend-shape curve", "blend-shape curves");

    // The legend: what the colours and the lane letters mean; left out when the picture is too
    // narrow for it beside the title.
    const int legend_right = w - pad() - 4;
    const int line1 = pad() + font_.ascent(text_.title);
    const int line2 = line1 + font_.line_height(text_.body) + pad() / 2;
    const char* names[] = {"weight", "x", "y", "z", "w"};
    const Rgb colours[] = {single_colour, component_colours[0], component_colours[1],
                           component_colours[2], component_colours[3]};
    int legend_width = 0;
    // Must add up to the steps taken when drawing below: 10 before the colour bar, 16 for the bar
    // and its gap, 4 after the name. Otherwise the legend would not end at legend_right.
    for (const char* name : names) legend_width += 26 + font_.width(name, text_.small) + 4;
    const std::string letters = "T translation   R rotation   S scale   V visibility";
    const int letters_width = font_.width(letters, text_.small);
    // Both legend lines must fit in half the width, or neither is drawn.
    const bool legend = std::max(legend_width, letters_width) <= w / 2;
    // Where the legend starts on each line. The title is cut to end 16 pixels before the first and
    // the facts 16 before the second; without a legend both may run to nearly the full width.
    int legend1 = w, legend2 = w;
    if (legend) {
      int x = legend_right - legend_width;
      legend1 = x;
      for (std::size_t i = 0; i < std::size(names); ++i) {
        x += 10;
        canvas_.fill({x, line1 - font_.ascent(text_.small) / 2 - 1, 12, 3}, colours[i]);
        x += 16;
        x += font_.draw(canvas_, x, line1, names[i], text_.small, caption_text) + 4;
      }
      legend2 = legend_right - letters_width;
      font_.draw(canvas_, legend2, line2, letters, text_.small, caption_quiet);
    }

    const int left = pad() + 4;
    font_.draw(canvas_, left, line1, font_.fit(animation_.title, text_.title, legend1 - left - 16),
               text_.title, caption_text);
    font_.draw(canvas_, left, line2, font_.fit(facts, text_.body, legend2 - left - 16), text_.body,
               caption_quiet);
    return height;
  }

  // Notifications as labelled markers on a timeline of the whole width; labels that would
  // overlap go to a lower row, and are left out when three rows are full.
  int timeline(int top) {
    const int w = picture_.image.width;
    const int rows = 3;
    const int row_height = font_.line_height(text_.small);
    const int height = pad() + rows * row_height + 8 + font_.line_height(text_.small) + 6;
    const Rect band{pad(), top + pad(), w - 2 * pad(), height};
    canvas_.fill(band, panel_background);
    canvas_.frame(band, rule);
    // Indented by the same gutter() as the lanes, which leaves room for the word "events" on the
    // left.
    const Rect axis{band.x + gutter(), band.y + 4, band.width - gutter() - 12,
                    rows * row_height + 4};
    font_.draw(canvas_, band.x + 6, axis.y + font_.ascent(text_.small) + 2, "events", text_.small,
               quiet_ink);
    // The right edge of the last label in each row; the smallest int lets the first label into an
    // empty row wherever it starts.
    std::vector<int> row_end(rows, std::numeric_limits<int>::min());
    for (const Notification& notification : animation_.notifications) {
      for (const std::uint32_t frame : notification.frames) {
        const int x = static_cast<int>(std::floor(frame_x(axis, range_.first, range_.last, frame)));
        // Drawn before a row is sought, so a notification whose label finds no room still shows
        // its marker.
        canvas_.fill({x, axis.y, 1, axis.height}, notification_colour);
        // At most a third of the axis, so that one long name cannot fill a row.
        const std::string label = font_.fit(notification.name, text_.small, axis.width / 3);
        const int label_width = font_.width(label, text_.small);
        // Near the right end the label is moved left to finish inside the axis, and may then cover
        // its own marker.
        const int left = std::min(x + 3, axis.x + axis.width - label_width);
        for (int row = 0; row < rows; ++row) {
          // More than 6 pixels must separate labels: after one ending at 100, a label at 106 goes
          // to the next row and one at 107 fits. Only the last label's end is known, so an earlier
          // frame listed later moves down even where there is a gap before it.
          if (left <= row_end[static_cast<std::size_t>(row)] + 6) continue;
          font_.draw(canvas_, left, axis.y + row * row_height + font_.ascent(text_.small) + 2,
                     label, text_.small, notification_colour);
          row_end[static_cast<std::size_t>(row)] = left + label_width;
          break;
        }
      }
    }
    frame_ticks(canvas_, font_, axis, range_.first, range_.last, text_.small);
    return band.y + band.height;
  }

  // Left of each lane: its letter and the values at its top and bottom.
  int gutter() { return font_.width("W", text_.body) + font_.width("-0.000", text_.small) + 18; }

  // Lays equal panels out row by row, with as many columns as the smallest useful width allows. If
  // the rows then become too low, only the first panels are drawn, at a readable height, and a
  // footer counts the others.
  void small_multiples(int top) {
    const int w = picture_.image.width, h = picture_.image.height;
    const std::vector<Panel> panels = panels_of(animation_);
    const Rect area{pad(), top + pad(), w - 2 * pad(), h - top - 2 * pad()};
    const int gap = pad();
    const int smallest_width = text_.body * 17, smallest_height = text_.body * 8;
    // The cap keeps the count well inside an int; the footer counts from panels.size(), so panels
    // beyond the cap are still reported.
    const int count = static_cast<int>(std::min<std::size_t>(panels.size(), 100000));
    // No more columns than panels, and at least one so that the divisions below hold with no
    // panels. Gaps are not counted here, so a panel can come out slightly narrower than
    // smallest_width.
    int columns = std::clamp(area.width / smallest_width, 1, std::max(count, 1));
    // Rounded up: 7 panels in 3 columns need (7 + 2) / 3 = 3 rows.
    int rows = (count + columns - 1) / columns;
    int shown = count;
    const int more_line = font_.line_height(text_.body) + gap;
    if (rows > 0 && (area.height - gap * (rows - 1)) / rows < smallest_height) {
      // Not all fit: the first ones, and a line that counts the rest.
      rows = std::max(1, (area.height - more_line + gap) / (smallest_height + gap));
      shown = std::min(count, rows * columns);
    }
    const int footer = shown < count ? more_line : 0;
    const int panel_width = (area.width - gap * (columns - 1)) / columns;
    const int panel_height = rows > 0 ? (area.height - footer - gap * (rows - 1)) / rows : 0;
    for (int p = 0; p < shown; ++p) {
      const Rect rect{area.x + (p % columns) * (panel_width + gap),
                      area.y + (p / columns) * (panel_height + gap), panel_width, panel_height};
      panel(panels[static_cast<std::size_t>(p)], rect);
    }
    if (shown < count) {
      std::size_t hidden_bones = 0, hidden_shapes = 0;
      for (std::size_t p = static_cast<std::size_t>(shown); p < panels.size(); ++p) {
        // Recognises a blend shape by its single weight lane, the form in which panels_of() builds
        // it; the conditional picks which counter goes up.
        ++(panels[p].lanes.size() == 1 && panels[p].lanes[0].weight ? hidden_shapes : hidden_bones);
      }
      std::string more;
      if (hidden_bones != 0)
        more = grouped(hidden_bones) + (hidden_bones == 1 ? " more bone" : " more bones");
      if (hidden_shapes != 0) {
        more += more.empty() ? "" : " and ";
        more += grouped(hidden_shapes) +
                (hidden_shapes == 1 ? " more blend-shape curve" : " more blend-shape curves");
      }
      more += " not shown: the picture has room for " +
              counted(static_cast<std::uint64_t>(shown), "panel", "panels");
      font_.draw(canvas_, area.x + 4,
                 area.y + area.height - footer / 2 + font_.ascent(text_.body) / 2,
                 font_.fit(more, text_.body, area.width - 8), text_.body, ink);
    }
  }

  void panel(const Panel& panel, const Rect& rect) {
    canvas_.fill(rect, panel_background);
    canvas_.frame(rect, rule);
    const int header = font_.line_height(text_.body) + 6;
    font_.draw(canvas_, rect.x + 8, rect.y + 4 + font_.ascent(text_.body),
               font_.fit(panel.name, text_.body, rect.width - 16), text_.body, ink);
    const int axis = font_.line_height(text_.small) + 6;
    const int lanes = static_cast<int>(panel.lanes.size());
    // A bone without tracks keeps its frame and name; going on would divide by zero lanes.
    if (lanes == 0) return;
    const int space = 4;
    const int lanes_top = rect.y + header, lanes_height = rect.height - header - axis - 4;
    // The lanes share what the gaps between them leave: 120 pixels for 3 lanes give (120 - 8) / 3
    // = 37 each.
    const int lane_height = (lanes_height - space * (lanes - 1)) / lanes;
    // Keeps a dot on the first or last frame, or at the highest or lowest value, from being cut
    // off at the edge of the box: a radius of 2.2 gives 3 + 1 = 4 pixels.
    const int inset = static_cast<int>(std::ceil(dot_)) + 1;
    Rect last_plot;
    for (int l = 0; l < lanes; ++l) {
      const Lane& lane = panel.lanes[static_cast<std::size_t>(l)];
      const Rect box{rect.x + gutter(), lanes_top + l * (lane_height + space),
                     rect.width - gutter() - 10, lane_height};
      // A lane without room for its insets and a little plot is skipped, and no plot is recorded
      // for it.
      if (box.width < 4 || box.height < 2 * inset + 2) continue;
      const auto [low, high] = value_range(lane.curves);
      Plot plot{panel.name,
                lane.channel,
                lane.weight,
                {box.x + inset, box.y + inset, box.width - 2 * inset, box.height - 2 * inset},
                range_.first,
                range_.last,
                low,
                high};
      draw_lane(lane, plot, box);
      picture_.plots.push_back(plot);
      // Across, the ticks need the plot's own area, so that they stand under the keys; down, they
      // need the whole box, so that they start below the lane and not inside it.
      last_plot = plot.area;
      last_plot.y = box.y;
      last_plot.height = box.height;
    }
    // No width means that no lane was drawn, and so there is nothing to put ticks under.
    if (last_plot.width > 0)
      frame_ticks(canvas_, font_, last_plot, range_.first, range_.last, text_.small);
  }

  void draw_lane(const Lane& lane, const Plot& plot, const Rect& box) {
    canvas_.fill(box, lane_background);
    canvas_.clip(box);
    if (plot.low < 0 && plot.high > 0) {
      const int y = static_cast<int>(std::floor(value_y(plot, 0.0f)));
      canvas_.fill({box.x, y, box.width, 1}, zero_line);
    }
    for (const Notification& notification : animation_.notifications) {
      for (const std::uint32_t frame : notification.frames) {
        const int x = static_cast<int>(
            std::floor(frame_x(plot.area, plot.first_frame, plot.last_frame, frame)));
        canvas_.dashed_column(x, box.y, box.y + box.height - 1, notification_colour, 110);
      }
    }
    // Lines between the keys in frame order, then the keys themselves on top.
    const bool halved = !std::isfinite(plot.high - plot.low);
    auto point = [&](const Key& key) {
      const float v = halved ? key.value / 2 : key.value;
      return std::pair{frame_x(plot.area, plot.first_frame, plot.last_frame, key.frame) + 0.5f,
                       value_y(plot, v) + 0.5f};
    };
    // Keys out of frame order are visited through their indices sorted by frame, then by place
    // (an order every sort gives alike, and that holds no second copy of the keys).
    std::vector<std::uint32_t> order;
    for (std::size_t c = 0; c < lane.curves.size(); ++c) {
      const Rgb colour = colour_of(c, lane.curves.size());
      const std::vector<Key>& keys = *lane.curves[c];
      const bool in_order = std::is_sorted(keys.begin(), keys.end(),
                                           [](const Key& a, const Key& b) { return a.frame < b.frame; });
      if (!in_order) {
        order.resize(keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) order[k] = static_cast<std::uint32_t>(k);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
          return keys[a].frame != keys[b].frame ? keys[a].frame < keys[b].frame : a < b;
        });
      }
      auto sorted = [&](std::size_t k) -> const Key& { return keys[in_order ? k : order[k]]; };
      for (std::size_t k = 1; k < keys.size(); ++k) {
        if (!std::isfinite(sorted(k - 1).value) || !std::isfinite(sorted(k).value)) continue;
        const auto [x0, y0] = point(sorted(k - 1));
        const auto [x1, y1] = point(sorted(k));
        canvas_.segment(x0, y0, x1, y1, 1.6f, colour);
      }
    }
    for (std::size_t c = 0; c < lane.curves.size(); ++c) {
      const Rgb colour = key_colour(colour_of(c, lane.curves.size()));
      for (const Key& key : *lane.curves[c]) {
        if (!std::isfinite(key.value)) continue;
        const auto [x, y] = point(key);
        canvas_.disc(x, y, dot_, colour);
      }
    }
    canvas_.unclip();

    // The lane's letter and its value range in the gutter.
    const int gx = box.x - gutter() + 8;
    font_.draw(canvas_, gx, box.y + box.height / 2 + font_.ascent(text_.body) / 2,
               lane.weight ? "W" : channel_letter(lane.channel), text_.body, ink);
    const int value_width = gutter() - 8 - font_.width("W", text_.body) - 8;
    const std::string high = font_.fit(significant(plot.high, 3), text_.small, value_width);
    const std::string low = font_.fit(significant(plot.low, 3), text_.small, value_width);
    const int right = box.x - 4;
    font_.draw(canvas_, right - font_.width(high, text_.small), box.y + font_.ascent(text_.small),
               high, text_.small, quiet_ink);
    font_.draw(canvas_, right - font_.width(low, text_.small), box.y + box.height - 1, low,
               text_.small, quiet_ink);
  }

  const Animation& animation_;
  // Must stay declared before canvas_, which is constructed from its image; members are
  // initialised in the order of declaration.
  AnimationPicture picture_;
  Canvas canvas_;
  Font font_;
  TextSizes text_;
  float dot_;
  FrameRange range_;
};

}  // namespace

AnimationPicture draw_animation(const Animation& animation, Size size) {
  return Drawing(animation, size).draw();
}

}  // namespace ambrel::picture
