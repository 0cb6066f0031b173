#pragma once
// A program's command line: the arguments after its name, in the system's own strings, split
// from the UTF-16 command line where the system keeps one (Windows) as the Microsoft C runtime
// splits it.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// Splits a UTF-16 command line by the C runtime's rules (those in force since 2008). The first
// token, the program's name, is left out.
std::vector<std::u16string> split_command_line(std::u16string_view line);

// The arguments after the program's name: the system's command line split where there is one,
// otherwise argv.
std::vector<std::filesystem::path::string_type> program_arguments(int argc, char** argv);

}  // namespace ambrel
