// The program file list "COrvaltSetup.ini" of the update server: which files
// make up the programs and the folder each one goes to.
#pragma once

#include <string>
#include <vector>

namespace corvalt {

// The list in the product's folder on the server; it also maps each
// payment network to its module's archive (section VAN).
inline constexpr const char* kProgramFileList = "COrvaltSetup.ini";
// MDAC 2.8, which the programs need on 32-bit desktop Windows.
inline constexpr const char* kMdacPackage = "MDAC_TYP.exe";
inline bool MdacApplies(bool server, bool windows64) { return !server && !windows64; }

struct TProgramFile {
  std::string key;         // as listed: the file's path below the product folder on the server
  std::string name;        // its name on this machine: the key, or what follows the key's first "/"
  std::string folderCode;  // the listed value; "APP" when the key has none
};

// The files for the chosen programs: the keys of "POS" (POS program), then of
// "BACK" (back-office program), then of "COMMON" (either), each in file
// order. A file named in two sections comes twice.
std::vector<TProgramFile> ProgramFileList(const std::string& text, bool pos, bool back);

// Whether a listed key stays below the product folder on the server and
// gives a plain file name on this machine: no "..", drive, rooted or UNC
// path, stream, backslash or character that file names forbid.
bool SafeProgramFileKey(const std::string& key);

// The folder (with its trailing backslash) that a folder code sends a file
// to, compared without regard to case: WIN, SYS, DLL, Download, POP, and the
// target folder for APP and any other code.
std::string ProgramFileFolder(const std::string& folderCode, const std::string& targetFolder,
                              const std::string& windowsFolder, const std::string& systemFolder);

}  // namespace corvalt
