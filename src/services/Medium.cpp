// An installation medium for a store without a usable line: this program and
// every file the update server's folders publish, fetched through the checked
// downloads, with each folder's signed list kept beside them.
#include "app/SetupMainForm.h"
#include "platform/Unicode.h"
#include "services/Manifest.h"
#include "services/TextRules.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "Layout";

}  // namespace

TRunResult TSetupMainForm::MakeMedium(const std::string& folderText) {
  IFileSystem& fs = platform_.files;
  const std::string folder = IncludeBackslash(folderText);
  if (!MakeFolder(kTag, folder, "")) {
    WriteLog(kTag, folder + ": 설치 매체 폴더를 만들 수 없습니다", true);
    return TRunResult::Failed;
  }
  // The medium is the working folder of this call: the downloads land there
  // and keep each folder's list under "lists", as a setup started from the
  // medium reads them.
  SourceFolder = folder;

  const std::string self = platform_.system.ModuleFileName();
  const std::string selfName = ExtractFileName(self);
  const std::optional<FileIdentity> selfId = fs.Identity(self);
  const std::optional<FileIdentity> copyId = fs.Identity(folder + selfName);
  if (!(selfId && copyId && *selfId == *copyId) && !fs.CopyFile(self, folder + selfName)) {
    WriteLog(kTag, folder + selfName + ": " + LastSystemMessage(), true);
    return TRunResult::Failed;
  }

  size_t wanted = 0, inPlace = 0;
  for (const std::string& base : {ProductBaseUrl(), CommonBaseUrl()}) {
    const std::optional<Manifest>* list = nullptr;
    try {
      list = &FolderList(base);
    } catch (const std::exception& e) {
      WriteLog(kTag, base + ": " + e.what(), true);
      return TRunResult::Failed;
    }
    if (!*list) {
      WriteLog(kTag, base + ": 서명된 목록이 없는 폴더는 매체에 담지 않습니다", true);
      return TRunResult::Failed;
    }
    // The setup program comes from this program (the version check keeps it
    // current); every other file the list names is fetched.
    std::vector<std::string> entries;
    for (const std::string& path : (*list)->Paths()) {
      const size_t slash = path.find('/');
      const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
      if (LowerCase(name) != LowerCase(selfName)) entries.push_back(path);
    }
    THTTPResult results;
    HTTPDownload(kTag, "", entries, true, base, folder, results);
    for (size_t i = 0; i < entries.size(); ++i) {
      ++wanted;
      if (i < results.size() && results[i]) {
        ++inPlace;
      } else {
        WriteLog(kTag, entries[i] + ": 매체에 담지 못했습니다", true);
      }
    }
  }
  const bool whole = inPlace == wanted;
  WriteLog(kTag, "설치 매체 " + folder + ": 파일 " + std::to_string(inPlace) + "/" + std::to_string(wanted) +
                     (whole ? "개, 완성" : "개, 미완성"),
           !whole);
  return whole ? TRunResult::Done : TRunResult::Failed;
}

}  // namespace corvalt
