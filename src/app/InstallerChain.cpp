/*
 * Builds one table that pairs each setup step with a test for whether it applies and a call into
 * the form that carries it out. The lambdas capture nothing, so they convert to the header's plain
 * function pointers and get the form as an argument. The form's constructor wraps entry i into its
 * Installers[i], so the order written here is the order found there.
 */
#include "app/InstallerChain.h"

#include "app/SetupMainForm.h"

namespace corvalt {
namespace {

// The list's text counts only while the engine box is ticked, so a text left over from an earlier
// choice does not bring in a .NET step.
bool EngineChosen(const TSetupMainForm& form, std::initializer_list<const char*> engines) {
  if (!TSetupMainForm::Chosen(form.SQLEngineCheckBox)) return false;
  const std::string text = form.SQLEngineComboBox.Text();
  for (const char* engine : engines)
    if (text == engine) return true;
  return false;
}

}  // namespace

const std::array<TChainEntry, kChainLength>& InstallerChain() {
  // Built on the first call and shared by reference afterwards. Keep kChainLength in step with the
  // list: too many entries do not compile, too few leave zeroed ones with a null name.
  static const std::array<TChainEntry, kChainLength> chain{{
      {TChainStep::DotNetFx2, "InstallDotNetFx(2)",
       [](const TSetupMainForm& f) { return EngineChosen(f, {kEngine2005}); },
       [](TSetupMainForm& f) { return f.InstallDotNetFx(2); }},
      {TChainStep::DotNetFx3, "InstallDotNetFx(3)",
       [](const TSetupMainForm& f) { return EngineChosen(f, {kEngine2008R2, kEngine2014}); },
       [](TSetupMainForm& f) { return f.InstallDotNetFx(3); }},
      {TChainStep::Installer, "InstallInstaller", nullptr, [](TSetupMainForm& f) { return f.InstallInstaller(); }},
      {TChainStep::PowerShell, "InstallPowerShell", nullptr, [](TSetupMainForm& f) { return f.InstallPowerShell(); }},
      {TChainStep::SQL, "InstallSQL", nullptr, [](TSetupMainForm& f) { return f.InstallSQL(); }},
      {TChainStep::DBFile, "InstallDBFile", nullptr, [](TSetupMainForm& f) { return f.InstallDBFile(); }},
      {TChainStep::Program, "InstallProgram", nullptr, [](TSetupMainForm& f) { return f.InstallProgram(); }},
      {TChainStep::VanModule, "InstallVanModule", nullptr, [](TSetupMainForm& f) { return f.InstallVanModule(); }},
      {TChainStep::Font, "InstallFont", nullptr, [](TSetupMainForm& f) { return f.InstallFont(); }},
      {TChainStep::Etc, "InstallEtc", nullptr, [](TSetupMainForm& f) { return f.InstallEtc(); }},
      {TChainStep::Config, "InstallConfig", nullptr, [](TSetupMainForm& f) { return f.InstallConfig(); }},
      {TChainStep::ICReader, "InstallICReader", nullptr, [](TSetupMainForm& f) { return f.InstallICReader(); }},
  }};
  return chain;
}

}  // namespace corvalt
