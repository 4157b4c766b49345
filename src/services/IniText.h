// Reading a value from the text of a Windows INI file, as the profile
// functions do: section and key names ignore letter case, blanks around names
// and values are dropped, a value in matching quotes loses them, the first
// matching section and key win.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvalt {

std::optional<std::string> IniValue(const std::string& text, const std::string& section, const std::string& key);

// The key names of the first matching section, in file order, blanks dropped.
std::vector<std::string> IniKeys(const std::string& text, const std::string& section);

// The text without the first line of the first matching section that sets the
// key (the other lines unchanged); the text itself when there is none.
std::string IniWithoutKey(const std::string& text, const std::string& section, const std::string& key);

// Whether the bytes are UTF-8 text with at least one non-ASCII character, or
// carry the UTF-8 byte-order mark. Text in the ANSI code page almost never is.
bool LooksLikeUtf8(const std::string& bytes);

}  // namespace corvalt
