// The reports of ambrel-inspect as text and JSON, on files made by our asset builder and our
// Vorn writer, read through the same readers the converter uses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ambrel/asset_builder.hpp"
#include "fixtures.hpp"
#include "inspect.hpp"
#include "norvik/io/byte_source.hpp"

namespace ambrel::inspect {
namespace {

using namespace asset_builder;

// The kind holds the address of the format that source_format returns, so that object has to
// outlive the tests. The failure tests also compare kinds with == to choose a file name.
const FileKind pravex{&source_format(SourceKind::Pravex)};
const FileKind stroval{&source_format(SourceKind::Stroval)};

// Content goes to print_report whether or not the read succeeded, because a failed read is itself
// printed as a report. The function's bool result is dropped here, so tests using this helper
// check only the text. The bytes must stay alive until the report is printed, since a Vorn file is
// read from them again while it is listed; a vector built in the call's argument lives that long.
std::string text_report(std::string_view name, FileKind kind, std::span<const std::byte> bytes,
                        Options options = {}) {
  const auto content = read_memory(bytes, kind);
  PlainText text;
  TextOut out(text);
  print_report(name, kind, content, options, out);
  return text.text();
}

// The JSON counterpart of text_report, with the same handling of failed reads and the same need
// for the bytes to stay alive. The writer has its own block so that it is destroyed before the
// sink is read, and anything its destructor still hands over is in the returned text.
std::string json_report(std::string_view name, FileKind kind, std::span<const std::byte> bytes,
                        Options options = {}) {
  const auto content = read_memory(bytes, kind);
  StringSink sink;
  {
    JsonWriter json(sink);
    write_report(name, kind, content, options, json);
  }
  return sink.text();
}

// ---- Why a file failed: the offset where the failing item starts, what it was, and why --------

TEST(FailureReport, NamesTheOffsetAndWhatWasBeingRead) {
  // The offset is where the failing item starts, not where the data ran out. cut_mesh keeps bytes
  // 0 to 79 and face 1 starts at 79: its three one-byte indices need 3 bytes, 1 is left, and the
  // report says 79 rather than 80.
  struct Case {
    const char* what;
    FileKind kind;
    std::vector<std::byte> bytes;
    std::string expected;
  };
  // The fixtures name the byte at which each failing item starts.
  const Case cases[] = {
      {"truncation", stroval, build(fixtures::cut_mesh()),
       "m.stroval: byte 79: mesh 0, face 1: end of data (needed 3 bytes, 1 left)\n"},
      {"name not UTF-8", pravex, build(fixtures::bad_name()),
       "w.pravex: byte 38: bone name 1: name is not valid UTF-8\n"},
      {"modifier index", pravex, build(fixtures::bad_index()),
       "w.pravex: byte 42: bone modifier 1: bone index 5 is not below the bone count 2\n"},
      {"blend-shape index", stroval, build(fixtures::unknown_shape()),
       "m.stroval: byte 112: blend-shape block, vertex 1 of mesh 0, delta 0: blend-shape index 1 "
       "is not below the name count 1\n"},
  };
  for (const Case& c : cases) {
    const char* name = c.kind == pravex ? "w.pravex" : "m.stroval";
    EXPECT_EQ(text_report(name, c.kind, c.bytes), c.expected) << c.what;
  }
}

// The description is the other parts joined as "byte offset: context: message", the same wording
// the text report prints after the file name. The whole output is compared, so a failed read must
// give no other keys.
TEST(FailureReport, JsonCarriesEachPartOfTheError) {
  EXPECT_EQ(
      json_report("m.stroval", stroval, build(fixtures::cut_mesh())),
      "{\n"
      "  \"file\": \"m.stroval\",\n"
      "  \"kind\": \"stroval\",\n"
      "  \"ok\": false,\n"
      "  \"error\": {\"kind\": \"end_of_data\", \"offset\": 79, \"context\": \"mesh 0, face 1\", "
      "\"message\": \"end of data (needed 3 bytes, 1 left)\", \"description\": \"byte 79: mesh 0, "
      "face 1: end of data (needed 3 bytes, 1 left)\"}\n"
      "}\n");
}

// ---- Summaries of the sources ------------------------------------------------------------------

TEST(SourceSummary, Animation) {
  const PravexAsset a = fixtures::busy_animation();
  const std::string text = text_report("a.pravex", pravex, build(a));
  // Notifications come in the order of the reader's map; the rest is fixed.
  const std::string head =
      "a.pravex: Pravex animation\n"
      "  frame rate: 29.97\n"
      "  looping: yes\n"
      "  frames: 0 to 299\n"
      "  keyed bones: 2\n"
      "    \"hip\": translation 2 keys relative, rotation 1 key absolute\n"
      "    \"leg l\": rotation 3 keys absolute\n"
      "  notifications: 2\n";
  // The tail starts after the notifications, whose order may vary; those are searched for one by
  // one between head and tail.
  const std::string tail =
      "  blend-shape curves: 1\n"
      "    \"blink\": 2 keys, frames 3 to 7\n"
      "  overrides: 1\n"
      "    \"leg l\": additive for translation\n";
  ASSERT_TRUE(text.starts_with(head)) << text;
  EXPECT_TRUE(text.ends_with(tail)) << text;
  EXPECT_NE(text.find("    \"step\": frame 4\n"), std::string::npos) << text;
  // "hum" sounds at eight frames, 10 to 17. The default report shows six values, 10 to 15, and
  // counts the remaining two.
  EXPECT_NE(text.find("    \"hum\": frames 10, 11, 12, 13, 14, 15, ... (2 more)\n"),
            std::string::npos)
      << text;
  // With full set, the same eight frames are listed without the "more" note.
  EXPECT_NE(text_report("a.pravex", pravex, build(a), {.full = true})
                .find("    \"hum\": frames 10, 11, 12, 13, 14, 15, 16, 17\n"),
            std::string::npos);
}

// Bad references are shown and do not fail the report. Parent 7 is not below the 4 bones and
// material 9 is not below the 2 materials, so both are printed with a note; parent -5 counts as no
// parent but keeps its number, while -1 would print none. The box stays finite although one
// position is not a number. Counts of one take the singular, as in "1 face" beside "0 faces".
TEST(SourceSummary, Model) {
  EXPECT_EQ(
      text_report("m.stroval", stroval, build(fixtures::odd_model())),
      "m.stroval: Stroval model\n"
      "  bones: 4\n"
      "    0 \"root\": no parent\n"
      "    1 \"arm\": parent 0 \"root\"\n"
      "    2 \"lost\": parent 7 (no such bone)\n"
      "    3 \"loose\": no parent (-5)\n"
      "  meshes: 3\n"
      "    0: 3 vertices, 1 face, 1 UV layer, 2 influences, colours, material 1 \"my_steel\"\n"
      "    1: 0 vertices, 0 faces, 0 UV layers, 0 influences, colours, no material\n"
      "    2: 1 vertex, 0 faces, 2 UV layers, 0 influences, colours, material 9 (no such "
      "material)\n"
      "  materials: 2\n"
      "    0 \"skin\": no textures\n"
      "    1 \"my_steel\": albedo \"steel.png\", specular \"steel_s.png\"\n"
      "  blend shapes: 1\n"
      "    \"bulge\": mesh 0, 2 vertices\n"
      "  bounding box: (-1, 0, -0.5) to (3, 5, 2)\n");
}

// ---- The Vorn tree -------------------------------------------------------------------------

TEST(VornTree, PrintsEveryNodeAndTheFirstValues) {
  // The number after a type counts elements, and a vector is one element: vp holds 7 vectors, so
  // six are shown and one is left over. The name "odd name" is quoted because of its space, and
  // the identifier that is not text appears as hexadecimal. The value of m is the number of the
  // anim node. An empty list ends without a colon.
  EXPECT_EQ(text_report("t.vorn", vorn_file, fixtures::small_vorn()),
            "t.vorn: Vorn file\n"
            "  version 1, 1 root, 4 nodes\n"
            "  root #6002815992606380622\n"
            "    anim #6002815992606380623\n"
            "      fr (f, 1): 29.97\n"
            "      lo (b, 1): 1\n"
            "      curv #6002815992606380624\n"
            "        nn (s, 1): \"arm \\\"L\\\"\\n\"\n"
            "        kb (h, 9): 0, 40, 80, 120, 160, 200, ... (3 more)\n"
            "        kv (f, 1): -0\n"
            "        p (i, 1): 4294967295\n"
            "        m (l, 1): 6002815992606380623\n"
            "        d (d, 1): 0.1\n"
            "        u0 (2v, 1): (0.5, 1)\n"
            "        vp (3v, 7): (0, 0, inf), (1, 0, inf), (2, 0, inf), (3, 0, inf), (4, 0, inf), "
            "(5, 0, inf), ... (1 more)\n"
            "        \"odd name\" (4v, 1): (0, 0, 0, 1)\n"
            "        empty (f, 0)\n"
            "    0x00000007 #6002815992606380625\n");
}

TEST(VornTree, FullListsLongPropertiesInRows) {
  const std::string text =
      text_report("t.vorn", vorn_file, fixtures::small_vorn(), {.full = true});
  // The number in brackets is the index of the row's first value: nine values in rows of eight
  // leave 320 alone at index 8. A property with one value, such as kv, stays on its own line.
  EXPECT_NE(text.find("        kb (h, 9):\n"
                      "          [0] 0, 40, 80, 120, 160, 200, 240, 280\n"
                      "          [8] 320\n"
                      "        kv (f, 1): -0\n"),
            std::string::npos)
      << text;
  // Vectors go four to a row, and the index counts vectors, not their components, so the second
  // row starts at 4.
  EXPECT_NE(text.find("        vp (3v, 7):\n"
                      "          [0] (0, 0, inf), (1, 0, inf), (2, 0, inf), (3, 0, inf)\n"
                      "          [4] (4, 0, inf), (5, 0, inf), (6, 0, inf)\n"
                      "        \"odd name\""),
            std::string::npos)
      << text;
}

TEST(VornTree, Json) {
  const std::string json = json_report("t.vorn", vorn_file, fixtures::small_vorn());
  EXPECT_NE(
      json.find(
          "{\"name\": \"nn\", \"type\": \"s\", \"count\": 1, \"values\": [\"arm \\\"L\\\"\\n\"]}"),
      std::string::npos)
      << json;
  // The values are cut to six here too, but count keeps the real total of 9, which lets a reader
  // of the JSON see that the list is shortened.
  EXPECT_NE(json.find("{\"name\": \"kb\", \"type\": \"h\", \"count\": 9, \"values\": [0, 40, 80, "
                      "120, 160, 200]}"),
            std::string::npos)
      << json;
  // JSON has no literal for infinity, so it is written as a string inside the otherwise numeric
  // vector.
  EXPECT_NE(json.find("\"values\": [[0, 0, \"Infinity\"], [1, 0, \"Infinity\"]"), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"identifier\": \"0x00000007\",\n"), std::string::npos) << json;
  // This number is above 2 to the 53rd, so passing it through a double would round it; it must be
  // printed from the integer.
  EXPECT_NE(json.find("\"values\": [6002815992606380623]"), std::string::npos) << json;
  const std::string full =
      json_report("t.vorn", vorn_file, fixtures::small_vorn(), {.full = true});
  EXPECT_NE(full.find("\"values\": [0, 40, 80, 120, 160, 200, 240, 280, 320]"), std::string::npos)
      << full;
}

// After push_back the extra byte is the last one, so its offset is the new size minus one, which
// is the old size. The error is the entire report, without the "Vorn file" heading, because the
// first read checks the file to its end before anything is printed.
TEST(VornTree, ValidationFailureIsReported) {
  auto bytes = fixtures::small_vorn();
  bytes.push_back(std::byte{0});
  EXPECT_EQ(
      text_report("t.vorn", vorn_file, bytes),
      "t.vorn: byte " + std::to_string(bytes.size() - 1) + ": bytes follow the last root node\n");
}

// A Vorn file is listed by reading it a second time: should it no longer read as it did, what
// was read is shown, the JSON stays well formed, and the file counts as failed.
TEST(VornTree, AFileThatChangesBeforeItIsListedEndsWithTheError) {
  auto bytes = fixtures::small_vorn();
  // The content refers to the vector's memory instead of a copy, which is why the change made
  // below is seen when the file is listed. The vector must keep its size from here on, since
  // reallocation would leave that reference dangling.
  const auto content = read_memory(bytes, vorn_file);
  ASSERT_TRUE(content);
  // The last node (the root's second child) now claims a length shorter than its header.
  const std::size_t last = bytes.size() - 24;
  // A node's length is the four bytes at offset 4 of its header. Only those are zeroed, so the
  // error must point at last + 4 and not at the start of the node.
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(last + 4), 4, std::byte{0});
  const std::string error = "byte " + std::to_string(last + 4) +
                            ": root 0, node \"root\", child 1, node \"????\": length 0 is shorter "
                            "than a node header";
  PlainText text;
  TextOut out(text);
  // The false result is how a caller learns of the failure, since the heading is already out with
  // the 4 nodes counted by the first read. The listing stops after "empty", the last property
  // before the damaged node, and the error follows on a line of its own.
  EXPECT_FALSE(print_report("t.vorn", vorn_file, content, {}, out));
  EXPECT_TRUE(text.text().starts_with("t.vorn: Vorn file\n  version 1, 1 root, 4 nodes\n")) << text.text();
  EXPECT_TRUE(text.text().ends_with("        empty (f, 0)\nt.vorn: " + error + "\n")) << text.text();

  StringSink sink;
  {
    JsonWriter json(sink);
    // The same content is listed a second time and must fail the same way. The error is found
    // inside nested arrays, so they are all closed first and "error" follows as a later key of the
    // outer object; the damaged node gets no object.
    EXPECT_FALSE(write_report("t.vorn", vorn_file, content, {}, json));
  }
  std::string quoted;  // the error as a JSON string holds it
  // Quotes are the only characters escaped, which is enough because this error holds no backslash
  // or control character.
  for (const char c : error) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
  // The context is cut from the escaped string, so its quotes stay escaped. It runs from "root 0"
  // up to the colon before "length 0", leaving out the offset and the message.
  const std::string context = quoted.substr(quoted.find("root 0"), quoted.find(": length") - quoted.find("root 0"));
  EXPECT_TRUE(sink.text().ends_with("{\"name\": \"empty\", \"type\": \"f\", \"count\": 0, \"values\": []}\n"
                                    "              ],\n"
                                    "              \"children\": []\n"
                                    "            }\n"
                                    "          ]\n"
                                    "        }\n"
                                    "      ]\n"
                                    "    }\n"
                                    "  ],\n"
                                    "  \"error\": {\"kind\": \"invalid_data\", \"offset\": " +
                                    std::to_string(last + 4) + ", \"context\": \"" + context +
                                    "\", \"message\": \"length 0 is shorter than a node header\", "
                                    "\"description\": \"" + quoted + "\"}\n"
                                    "}\n"))
      << sink.text();
}

// ---- JSON text -----------------------------------------------------------------------------

TEST(Json, EscapesStringsAndKeepsNumbersExact) {
  StringSink sink;
  {
    JsonWriter json(sink);
    json.begin_object();
    json.key("text");
    json.string(std::string_view("q\"\\\x01\x1f\t/\xff\xC3\xA9", 10));
    json.key("numbers");
    json.begin_array(JsonWriter::Layout::Inline);
    // A float needs its own call: widened to double, 0.1f would print as 0.10000000149011612
    // instead of 0.1.
    json.float_number(0.1f);
    json.float_number(1e-8f);
    json.float_number(-0.0f);
    json.double_number(0.1);
    json.float_number(std::numeric_limits<float>::quiet_NaN());
    json.float_number(-std::numeric_limits<float>::infinity());
    json.double_number(std::numeric_limits<double>::infinity());
    json.unsigned_number(18446744073709551615u);
    // The lowest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
    // a signed 64-bit literal, and the minus sign would be applied only afterwards.
    json.signed_number(-9223372036854775807 - 1);
    json.end_array();
    json.key("empty");
    // An array in the default layout puts each element on its own line, but an empty one must stay
    // "[]" with no break inside.
    json.begin_array();
    json.end_array();
    json.key("nested");
    json.begin_array();
    json.begin_object();
    json.key("a");
    json.null();
    json.end_object();
    json.boolean(false);
    json.end_array();
    json.end_object();
  }
  EXPECT_EQ(sink.text(),
            "{\n"
            "  \"text\": \"q\\\"\\\\\\u0001\\u001f\\t/\xEF\xBF\xBD\xC3\xA9\",\n"
            "  \"numbers\": [0.1, 1e-08, -0, 0.1, \"NaN\", \"-Infinity\", \"Infinity\", "
            "18446744073709551615, -9223372036854775808],\n"
            "  \"empty\": [],\n"
            "  \"nested\": [\n"
            "    {\n"
            "      \"a\": null\n"
            "    },\n"
            "    false\n"
            "  ]\n"
            "}\n");
}

}  // namespace
}  // namespace ambrel::inspect
