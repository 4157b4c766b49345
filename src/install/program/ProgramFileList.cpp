/*
 * Turns the text of the server's file list into entries, screens their keys and maps folder codes
 * to folders. ProgramFileList passes keys on unjudged, so a caller runs SafeProgramFileKey on each
 * before using it in a download or a path. The functions work on their arguments alone and touch
 * no disk.
 */
#include "install/program/ProgramFileList.h"

#include "platform/Unicode.h"
#include "services/IniText.h"

namespace corvalt {

std::vector<TProgramFile> ProgramFileList(const std::string& text, bool pos, bool back) {
  std::vector<TProgramFile> files;
  auto add = [&](const char* section) {
    for (const std::string& key : IniSectionKeys(text, section)) {
      const size_t slash = key.find('/');
      files.push_back({key, slash == std::string::npos ? key : key.substr(slash + 1),
                       IniValue(text, section, key).value_or("APP")});
    }
  };
  // InstallProgram copies in this order, so a COMMON file replaces an earlier one with the same
  // target.
  if (pos) add("POS");
  if (back) add("BACK");
  if (pos || back) add("COMMON");
  return files;
}

bool SafeProgramFileKey(const std::string& key) {
  if (key.empty() || key.front() == '/') return false;
  // Unsigned, so that the UTF-8 bytes of Korean names count as 0x80 and above, not as negative
  // values below 0x20.
  for (unsigned char c : key)
    if (c < 0x20 || std::string("\\:*?\"<>|").find(static_cast<char>(c)) != std::string::npos) return false;
  // Every part between "/" is a real name: not empty, not only dots and blanks.
  size_t start = 0;
  for (;;) {
    const size_t slash = key.find('/', start);
    const std::string part = key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.find_first_not_of(". ") == std::string::npos) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // The name on this machine is one file name, not a path.
  const size_t first = key.find('/');
  // One "/" at most: "sub/a.exe" passes and is named "a.exe", while "a/b/c.exe" would leave the
  // name "b/c.exe" and is refused.
  return first == std::string::npos || key.find('/', first + 1) == std::string::npos;
}

std::string ProgramFileFolder(const std::string& folderCode, const std::string& targetFolder,
                              const std::string& windowsFolder, const std::string& systemFolder) {
  const std::string code = UpperCase(folderCode);
  if (code == "WIN") return windowsFolder;
  if (code == "SYS") return systemFolder;
  if (code == "DLL") return targetFolder + "DLL\\";
  if (code == "DOWNLOAD") return targetFolder + "Download\\";
  if (code == "POP") return targetFolder + "POP\\FORM\\";
  return targetFolder;
}

}  // namespace corvalt
