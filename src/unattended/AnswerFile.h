// The answer file of an unattended run: an INI file with one section
// [Setup], in UTF-8 (with or without a byte-order mark: Notepad saves it
// without one), in UTF-16 with a mark, or in the ANSI code page (949 on
// Korean Windows), holding what an engineer would tick in the window:
//
//   [Setup]
//   BackOffice=yes                  ; the back-office program      (required, yes/no)
//   POS=yes                         ; the POS program              (required, yes/no)
//   Network=KCP                     ; a network of the list, by its code or its text, or none   (required)
//   Engine=Microsoft SQL Server 2014 (SP3) Express   ; an engine of the list, or none          (required)
//   DatabaseFiles=yes               ; the product database         (required, yes/no)
//   LicenseAgreed=yes               ; the engine's licence terms   (required with an engine)
//   Folder=D:\CorvaltPOS\Sauna\     ; target folder (required when anything goes into it)
//   AgencyName=...                  ; installation agency          (optional)
//   AgencyPhone=...                 ; (optional)
//
// Names ignore letter case, as the profile functions do. The file is read
// strictly, since a script's typing error must not install somewhere else:
// anything else (a key or section of another name, a key given twice, a
// second [Setup], a key outside it, a double quote inside a value, a folder
// with "." or ".." steps, a value that is not one of these, a mark that
// does not match the bytes, a file over kMaxAnswerFileBytes) is refused
// with one line that names the key or the problem.
#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"

namespace corvalt {

// An answer file is a few hundred bytes; a larger one is no answer file.
inline constexpr size_t kMaxAnswerFileBytes = 64 * 1024;

struct TAnswers {
  bool backOffice = false;
  bool pos = false;
  std::string network;  // the network's list text; empty: none
  std::string engine;   // the engine's list text; empty: none
  bool databaseFiles = false;
  bool licenseAgreed = false;
  std::string folder;
  std::optional<std::string> agencyName;
  std::optional<std::string> agencyPhone;
};

struct TAnswerFileResult {
  std::optional<TAnswers> answers;
  std::string refusal;  // one line naming the key; empty when answers is set
};

// The answers in the file's text (already decoded to UTF-8).
TAnswerFileResult ParseAnswers(const std::string& text);

// Reads (at most kMaxAnswerFileBytes + 1 bytes) and decodes the file, then
// parses it; raises nothing.
TAnswerFileResult ReadAnswerFile(IFileSystem& files, ISystem& system, const std::string& path);

}  // namespace corvalt
