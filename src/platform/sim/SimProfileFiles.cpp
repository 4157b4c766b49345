// The private-profile functions over the simulated files.
#include "platform/Unicode.h"
#include "platform/sim/SimPlatform.h"
#include "services/IniText.h"
#include "services/TextFile.h"

namespace corvalt::sim {

// A missing file reads as empty text, so WriteString can start a new file from nothing. The bytes
// themselves decide whether the system's ANSI code page or DecodeText turns them into text.
std::string SimProfileFiles::Text(const std::string& file) {
  if (!files_.FileExists(file)) return {};
  const std::string bytes = files_.ReadFile(file);  // a locked file raises, as the API fails
  return EncodingOf(bytes) == TextEncoding::Ansi ? system_.FromAnsi(bytes) : DecodeText(system_, bytes);
}

// Keeps the encoding the file already has, so changing one value never re-encodes a UTF-16 file as
// ANSI; a new file starts as ANSI.
void SimProfileFiles::Store(const std::string& file, const std::string& text) {
  TextEncoding encoding = TextEncoding::Ansi;
  if (files_.FileExists(file)) encoding = EncodingOf(files_.ReadFile(file));
  std::string bytes;
  if (encoding == TextEncoding::Utf8) bytes = "\xEF\xBB\xBF";
  if (encoding == TextEncoding::Utf16Le) bytes = "\xFF\xFE";
  if (encoding == TextEncoding::Utf16Be) bytes = "\xFE\xFF";
  bytes += EncodeText(system_, encoding, text);
  if (!files_.WriteFile(file, bytes)) {
    const uint32_t code = system_.GetLastError();
    throw PlatformError(file + ": " + Trim(system_.SystemErrorText(code)), code);
  }
  // Reached only after a successful write, so failed attempts are not counted.
  ++writes;
}

std::vector<std::string> SimProfileFiles::SectionKeys(const std::string& file, const std::string& section) {
  try {
    return IniSectionKeys(Text(file), section);
  } catch (const PlatformError&) {
    // A file that cannot be read lists no keys instead of raising; WriteString and DeleteKey let
    // the same failure through.
    return {};
  }
}

void SimProfileFiles::WriteString(const std::string& file, const std::string& section, const std::string& key,
                                  const std::string& value) {
  Store(file, IniWithValue(Text(file), section, key, value));
}

void SimProfileFiles::DeleteKey(const std::string& file, const std::string& section, const std::string& key) {
  if (!files_.FileExists(file)) return;
  const std::string text = Text(file);
  const std::string changed = IniWithoutKey(text, section, key);
  // Removing a key that is not there leaves the text equal, so neither the file nor the write
  // count changes.
  if (changed != text) Store(file, changed);
}

}  // namespace corvalt::sim
