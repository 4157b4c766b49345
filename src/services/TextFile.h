// Text files as the setup reads and writes them: a byte-order mark selects
// the encoding (UTF-8, UTF-16 little or big endian); a file without one is in
// the system's ANSI code page (949 on Korean Windows).
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace corvalt {

enum class TextEncoding { Ansi, Utf8, Utf16Le, Utf16Be };

TextEncoding EncodingOf(const std::string& bytes);
// Length in bytes of the encoding's byte-order mark (0 for ANSI).
size_t MarkLength(TextEncoding encoding);
// UTF-8 text in the encoding, without a mark.
std::string EncodeText(ISystem& system, TextEncoding encoding, const std::string& text);
// The file's text as UTF-8, the mark dropped.
std::string DecodeText(ISystem& system, const std::string& bytes);
// The text of a list the update server publishes: with a byte-order mark
// in its encoding; without one in the ANSI code page, as the profile
// functions read it, unless it reads as UTF-8.
std::string PublishedText(ISystem& system, const std::string& bytes);
// The lines of a text file; CR LF, CR and LF each end a line.
std::vector<std::string> TextLines(ISystem& system, const std::string& bytes);

}  // namespace corvalt
