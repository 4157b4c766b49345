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

// The key names of the first section of that name, in file order (a line
// without "=" counts as a key without a value; comment lines do not count).
std::vector<std::string> IniSectionKeys(const std::string& text, const std::string& section);

// The names of the sections, in file order, as written (blanks around them dropped).
std::vector<std::string> IniSectionNames(const std::string& text);

// The text with the key set to the value, as WritePrivateProfileStringW
// changes a file: the key's line replaced in place, a new key after the last
// line of its section, a new section at the end. Lines end in CR LF.
std::string IniWithValue(const std::string& text, const std::string& section, const std::string& key,
                         const std::string& value);
// The text without the key's line (unchanged when there is none).
std::string IniWithoutKey(const std::string& text, const std::string& section, const std::string& key);

// Whether the bytes are UTF-8 text with at least one non-ASCII character, or
// carry the UTF-8 byte-order mark. Text in the ANSI code page almost never is.
bool LooksLikeUtf8(const std::string& bytes);

}  // namespace corvalt
