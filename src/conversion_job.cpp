#include "conversion_job.hpp"

#include <new>
#include <string>
#include <string_view>

#include "ambrel/pravex.hpp"
#include "ambrel/stroval.hpp"
#include "norvik/animation/animation_file_type_vorn.hpp"
#include "norvik/console/console.hpp"
#include "norvik/model/model_file_type_vorn.hpp"
#include "ambrel/paths.hpp"

namespace ambrel {
namespace {

using norvik::console::ConsoleColor;
using norvik::console::ConsoleSpan;

// The name between double quotes, as the lines show it.
std::string in_quotes(std::string_view text) {
  std::string shown;
  shown.reserve(text.size() + 2);
  shown += '"';
  shown += text;
  shown += '"';
  return shown;
}

// The error's text is never shown: it only decides the result. The source stays open from the
// reading to the writing: the large arrays go from it to the output then.
bool convert_animation(const std::filesystem::path& path, float scale) {
  auto source = norvik::io::FileSource::open(path);
  if (!source) return false;
  auto animation = pravex::read(*source);
  if (!animation) return false;
  animation->scale(scale);
  return norvik::animation::animation_file_type_vorn::to_vorn(path, *animation, *source).has_value();
}

bool convert_model(const std::filesystem::path& path, float scale) {
  auto source = norvik::io::FileSource::open(path);
  if (!source) return false;
  auto model = stroval::read(*source);
  if (!model) return false;
  model->scale(scale);
  return norvik::model::model_file_type_vorn::to_vorn(path, *model, *source).has_value();
}

}  // namespace

bool convert_asset(const std::filesystem::path& source, float scale) {
  const std::string name = in_quotes(escape_controls(display_name(source)));
  const ConsoleSpan announce[] = {{"\xE2\x80\xA2 Converting ", ConsoleColor::White, {}},
                                  {name, ConsoleColor::Green, {}}};
  norvik::console::print_labelled("Converter", announce, true);

  bool converted = false;
  try {
    converted = source_kind(source) == SourceKind::Pravex ? convert_animation(source, scale)
                                                          : convert_model(source, scale);
  } catch (const std::bad_alloc&) {
    // A file that needs more memory than the system gives fails alone; what it took is freed.
  }
  if (!converted) {
    const ConsoleSpan failure[] = {
        {"\xE2\x80\xA2 Failed to convert: " + name, ConsoleColor::Red, {}}};
    norvik::console::print_labelled("Error", failure, true);
  }
  return converted;
}

}  // namespace ambrel
