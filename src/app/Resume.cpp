// Resume after a restart: the choices are stored before Windows restarts
// and restored, once, at the next start, which then runs the setup at once.
#include <cstdio>

#include "app/SetupMainForm.h"
#include "platform/Unicode.h"

namespace corvalt {
namespace {

constexpr const char* kRunOnceKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const char* kOptionValue = "SetupOption";
constexpr const char* kFolderValue = "SetupFolder";
constexpr const char* kTag = "SaveSetupOption";

}  // namespace

// Writes the choices as fixed positions, counted from 1: 1 back office, 2 POS, 3 network box, 4-5
// network index, 7 engine box, 8 engine index, 9 database files; the rest is constant filler. Back
// office, network item 3, engine item 1 and database files give "101030111  00". LoadSetupOption
// reads by the same positions, so change both together.
std::string TSetupMainForm::SetupOptionText() {
  auto flag = [](bool on) { return on ? '1' : '0'; };
  std::string s;
  s += flag(Chosen(ProgramBackCheckBox));
  s += flag(Chosen(ProgramPosCheckBox));
  const bool van = Chosen(VanModuleCheckBox);
  s += flag(van);
  if (van && VanModuleComboBox.ItemIndex() >= 0) {
    char two[8];
    std::snprintf(two, sizeof two, "%02d", VanModuleComboBox.ItemIndex() % 100);
    s += two;
  } else {
    // Two blanks hold the place of the index, so the later positions do not shift; they are read
    // back as no selection.
    s += "  ";
  }
  s += '0';
  const bool engine = Chosen(SQLEngineCheckBox);
  s += flag(engine);
  s += engine && SQLEngineComboBox.ItemIndex() >= 0 ? static_cast<char>('0' + SQLEngineComboBox.ItemIndex() % 10) : ' ';
  s += flag(Chosen(SQLDBFileCheckBox));
  s += "  00";
  return s;
}

// Returns whether the run-once command is in place, not whether the choices were stored. A failure
// in the run-once part is logged and the choices are still written.
bool TSetupMainForm::SaveSetupOption() {
  IRegistry& reg = platform_.registry;
  // The next run after the restart: only when Windows will start it.
  const std::string program = SevenZipSetupFile.empty() ? platform_.system.ModuleFileName() : SevenZipSetupFile;
  const std::string command = "\"" + program + "\"" + (RunOnceArguments.empty() ? "" : " " + RunOnceArguments);
  bool resumes = false;
  // Measured in UTF-16 units, not in the bytes of the UTF-8 string: a Hangul syllable in a path is
  // three bytes but one unit.
  if (Utf16Length(command) > kRunOnceCommandLimit) {
    WriteLog(kTag, "재부팅 후 실행할 명령이 Windows의 한도(" + std::to_string(kRunOnceCommandLimit) +
                       "자)보다 길어 등록하지 않습니다: " + command, true);
  } else {
    try {
      // The run-once key belongs to Windows: it is used, never made.
      if (auto runOnce = reg.OpenKeyForWriting(RegRoot::LocalMachine, kRunOnceKey, RegView::Default)) {
        runOnce->WriteString(kApplicationTitle, command);
        // The value counts as registered only if it reads back exactly as written.
        resumes = runOnce->ReadString(kApplicationTitle) == std::optional<std::string>(command);
        if (!resumes) WriteLog(kTag, std::string(kRunOnceKey) + ": 쓴 값이 남아 있지 않습니다.", true);
      } else {
        WriteLog(kTag, std::string(kRunOnceKey) + ": " + LastSystemMessage(), true);
      }
    } catch (const std::exception& error) {
      WriteLog(kTag, std::string(kRunOnceKey) + ": " + error.what(), true);
    }
  }
  if (resumes) WriteLog(kTag, "다음에 관리자가 로그온하면 설치가 이어집니다: " + command, false);

  std::unique_ptr<IRegistryKey> product;
  try {
    product = reg.CreateKey(RegRoot::LocalMachine, kProductKey, RegView::Default);
  } catch (const PlatformError& error) {
    // Without the product key no choices are stored, but the result still tells whether the
    // command is registered.
    WriteLog(kTag, error.what(), true);
    return resumes;
  }
  product->WriteString(kOptionValue, SetupOptionText());
  product->WriteString(kFolderValue, SetupFolderEdit.Text());
  return resumes;
}

// Returns true only when an option text of at least nine units was found; the folder is restored
// independently of that.
bool TSetupMainForm::LoadSetupOption() {
  std::unique_ptr<IRegistryKey> key;
  try {
    key = platform_.registry.CreateKey(RegRoot::LocalMachine, kProductKey, RegView::Default);
  } catch (const PlatformError&) {
    return false;
  }
  auto readText = [&](const char* name) {
    try {
      return key->ReadString(name).value_or("");
    } catch (const PlatformError&) {
      return std::string();  // a value of another type holds no choices
    }
  };
  // Converted so that positions count UTF-16 units rather than bytes.
  const std::u16string s = Utf8ToUtf16(readText(kOptionValue));
  bool restored = false;
  // Nine is the highest position read below, so this check covers each access; at and text
  // subtract 1 from their 1-based positions.
  if (s.size() >= 9) {
    auto at = [&](size_t position) { return s[position - 1]; };
    auto text = [&](size_t position, size_t count) { return Utf16ToUtf8(s.substr(position - 1, count)); };
    auto restoreProgram = [&](TCheckBox& box, size_t position) {
      box.SetChecked(at(position) == u'1');
      // A program box saved as unticked is also disabled, unlike the engine and database boxes
      // below, which only get their tick back.
      box.SetEnabled(box.Checked());
    };
    restoreProgram(ProgramBackCheckBox, 1);
    restoreProgram(ProgramPosCheckBox, 2);
    restoreProgram(VanModuleCheckBox, 3);
    VanModuleComboBox.SetEnabled(VanModuleCheckBox.Checked());
    const std::string network = text(4, 2);
    VanModuleComboBox.SetItemIndex(network == "  " ? -1 : StrToIntSafe(network));
    SQLEngineCheckBox.SetChecked(at(7) == u'1');
    const std::string engine = text(8, 1);
    SQLEngineComboBox.SetItemIndex(engine == " " ? 0 : StrToIntSafe(engine));
    SQLDBFileCheckBox.SetChecked(at(9) == u'1');
    restored = true;
  }
  const std::string folder = readText(kFolderValue);
  if (!folder.empty()) SetupFolderEdit.SetText(folder);
  // Both values go once they are read, even when the text was too short to use, so a later start
  // does not restore them again.
  key->DeleteValue(kOptionValue);
  key->DeleteValue(kFolderValue);
  return restored;
}

}  // namespace corvalt
