// The Korean fonts the programs show their texts in, and ClearType
// smoothing for the current user and the default profile.
#include "app/SetupMainForm.h"
#include "install/prereq/Extras.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr const char* kTag = "InstallFont";
constexpr const char* kDisplayName = "글꼴";
constexpr const char* kFontListKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
constexpr const char* kMalgunFile = "malgun.ttf";
constexpr const char* kCollectionValue = "휴먼모음T & 휴먼엑스포 (TrueType)";
constexpr const char* kDesktopKey = "Control Panel\\Desktop";
constexpr const char* kDefaultDesktopKey = ".DEFAULT\\Control Panel\\Desktop";

}  // namespace

bool TSetupMainForm::InstallFont() {
  if (!ProgramBackCheckBox.Checked() && !ProgramPosCheckBox.Checked()) return true;
  IRegistry& registry = platform_.registry;
  // Writes into an existing key; a key that does not open is passed over, and
  // a write that fails is logged: fonts never stop the run.
  auto writeValues = [&](RegRoot root, const char* path, const std::function<void(IRegistryKey&)>& write) {
    auto key = registry.OpenKeyForWriting(root, path, RegView::Default);
    if (!key) return;
    try {
      write(*key);
    } catch (const PlatformError& e) {
      WriteLog(kTag, e.what(), true);
    }
  };

  // 2. What the font list holds already.
  bool malgun = false, collection = false;
  if (auto list = registry.OpenKey(RegRoot::LocalMachine, kFontListKey, RegView::Default)) {
    for (const std::string& name : list->ValueNames()) {
      std::optional<std::string> data;
      try {
        data = list->ReadString(name);
      } catch (const PlatformError&) {
        continue;  // not a text: names no font file
      }
      if (!data) continue;
      const std::string file = LowerCase(*data);
      if (file == kMalgunFile) malgun = true;
      if (file == kCollectionFile) collection = true;
      if (malgun && collection) return true;
    }
  }

  // 3. Microsoft's Korean font pack brings Malgun Gothic to older Windows.
  if (!malgun && DownloadFile(kTag, kDisplayName, kFontPack, true, CommonBaseUrl(), ""))
    ExecuteProgram(kTag, SourceFolder + kFontPack, "/q ", kDisplayName, true, true);

  // 4. The fonts folder.
  std::string fonts = platform_.system.SpecialFolderPath(kCsidlFonts);
  if (fonts.empty()) fonts = WindowsFolder + "Fonts";
  fonts = IncludeBackslash(fonts);

  // 5. The collection.
  if (!collection && DownloadFile(kTag, kDisplayName, kCollectionFile, true, CommonBaseUrl(), "") &&
      platform_.files.DirectoryExists(fonts)) {
    ShowProgress(kTag, std::string(kDisplayName) + " 복사 중...");
    // Registered and loaded only once the file lies in the fonts folder: a
    // value naming a missing file would pass for an installed font on every
    // later run.
    if (CopyFile(kTag, SourceFolder + kCollectionFile, fonts + kCollectionFile)) {
      writeValues(RegRoot::LocalMachine, kFontListKey,
                  [](IRegistryKey& key) { key.WriteString(kCollectionValue, kCollectionFile); });
      ShowProgress(kTag, std::string(kDisplayName) + " 설치 중...");
      try {
        const int added = platform_.shell.AddFontResource(kCollectionFile);
        if (added != 0) {
          platform_.shell.BroadcastFontChange();
          WriteLog(kTag, std::string(kCollectionFile) + ": " + std::to_string(added), false);
        } else {
          WriteLog(kTag, std::string(kCollectionFile) + ": " + LastSystemMessage(), true);
        }
      } catch (const std::exception& e) {
        WriteLog(kTag, e.what(), true);
      }
    }
  }

  // 6. ClearType for the current user and for new profiles.
  for (const auto& [root, path] :
       {std::pair{RegRoot::CurrentUser, kDesktopKey}, std::pair{RegRoot::Users, kDefaultDesktopKey}}) {
    writeValues(root, path, [](IRegistryKey& key) {
      key.WriteString("FontSmoothing", "2");
      key.WriteInteger("FontSmoothingType", 2);
    });
  }
  return true;
}

}  // namespace corvalt
