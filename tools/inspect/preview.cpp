// A file's picture: drawn from what was read, encoded as PNG, written whole or not at all.
#include "norvik/io/file_output.hpp"
#include "norvik/vorn/vorn_reader.hpp"
#include "picture_input.hpp"
#include "inspect.hpp"

namespace ambrel::inspect {

// The suffix goes after the whole name, extension included: "a.vorn" gives "a.vorn.preview.png",
// so files that differ only in extension get pictures of their own.
std::filesystem::path preview_path(const std::filesystem::path& file) {
  auto name = file.native();
  // Appended one character at a time because the native character may be wider than char; the
  // suffix is ASCII, so each converts unchanged.
  for (const char c : std::string_view(".preview.png"))
    name.push_back(static_cast<std::filesystem::path::value_type>(c));
  return std::filesystem::path(std::move(name));
}

namespace {

norvik::io::IoResult<std::vector<std::byte>> picture_png(const Content& content, std::string title,
                                                         const PreviewOptions& options) {
  auto draw = [&](const PictureSubject& subject) -> norvik::io::IoResult<std::vector<std::byte>> {
    if (const auto* model = std::get_if<picture::Model>(&subject)) {
      auto drawn = picture::draw_model(*model, options.size, options.shapes);
      // Drawing a model can fail, and its reason becomes an invalid data error; drawing an
      // animation gives its image with no such check.
      if (!drawn) return std::unexpected(norvik::io::invalid_data(std::move(drawn.error())));
      return picture::encode_png(drawn->image);
    }
    return picture::encode_png(
        picture::draw_animation(std::get<picture::Animation>(subject), options.size).image);
  };
  if (const auto* model = std::get_if<ModelContent>(&content)) {
    // The arrays are read again through the source that the content owns, so the content must
    // still hold it.
    auto subject = picture_model(model->model, *model->source, std::move(title));
    if (!subject) return std::unexpected(std::move(subject.error()));
    return draw(*subject);
  }
  if (const auto* animation = std::get_if<AnimationContent>(&content)) {
    auto subject = picture_animation(animation->animation, *animation->source, std::move(title));
    if (!subject) return std::unexpected(std::move(subject.error()));
    return draw(*subject);
  }
  // A picture needs the geometry whole: it is gathered as the Vorn file is walked again.
  auto source = std::get<VornListing>(content).open();
  if (!source) return std::unexpected(std::move(source.error()));
  auto subject = picture_of(**source, std::move(title));
  if (!subject) return std::unexpected(std::move(subject.error()));
  return draw(*subject);
}

}  // namespace

norvik::io::IoResult<std::vector<std::byte>> preview_png(const Content& content, std::string title,
                                                         const PreviewOptions& options) {
  return unless_out_of_memory([&] { return picture_png(content, std::move(title), options); });
}

norvik::io::IoStatus write_preview(const std::filesystem::path& target,
                                   std::span<const std::byte> png) {
  // Out of memory while writing fails this picture alone, as while drawing it.
  return unless_out_of_memory([&] {
    // The lambda holds a view of the picture, not a copy: the caller's bytes must last until the
    // write has ended.
    return norvik::io::status_of(norvik::io::write_file_replacing(
        target, [png](norvik::io::BufferedWriter& out) { return out.write(png.data(), png.size()); }));
  });
}

}  // namespace ambrel::inspect
