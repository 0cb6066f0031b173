#pragma once
// What the picture library draws, made from what ambrel-inspect read: the one place that knows
// both the readers' data and the pictures' plain data.
#include <string>
#include <variant>

#include "norvik/animation/animation.hpp"
#include "norvik/io/byte_source.hpp"
#include "norvik/io/io_error.hpp"
#include "norvik/model/model.hpp"
#include "norvik/vorn/vorn_node.hpp"
#include "picture.hpp"

namespace ambrel::inspect {

// A model or an animation as read from `source`, whose arrays and keys are read from it again
// here (a source that changed since fails).
norvik::io::IoResult<picture::Model> picture_model(const norvik::model::Model& model,
                                                   norvik::io::ByteSource& source, std::string title);
norvik::io::IoResult<picture::Animation> picture_animation(
    const norvik::animation::Animation& animation, norvik::io::ByteSource& source, std::string title);

// A Vorn file, walked from `source`, is a model when a root holds a "modl" node, an animation
// when it holds an "anim" node (the first such node counts); an error when it holds neither.
// Only the picture's geometry is held, never the tree.
using PictureSubject = std::variant<picture::Model, picture::Animation>;
norvik::io::IoResult<PictureSubject> picture_of(norvik::io::ByteSource& source, std::string title);

}  // namespace ambrel::inspect
