#include "app/InstallerChain.h"

#include "app/SetupMainForm.h"

namespace corvalt {
namespace {

bool EngineChosen(const TSetupMainForm& form, std::initializer_list<const char*> engines) {
  if (!TSetupMainForm::Chosen(form.SQLEngineCheckBox)) return false;
  const std::string text = form.SQLEngineComboBox.Text();
  for (const char* engine : engines)
    if (text == engine) return true;
  return false;
}

}  // namespace

const std::array<TChainEntry, kChainLength>& InstallerChain() {
  static const std::array<TChainEntry, kChainLength> chain{{
      {TChainStep::DotNetFx2, "InstallDotNetFx(2)",
       [](const TSetupMainForm& f) { return EngineChosen(f, {kEngine2005}); }, nullptr},
      {TChainStep::DotNetFx3, "InstallDotNetFx(3)",
       [](const TSetupMainForm& f) { return EngineChosen(f, {kEngine2008R2, kEngine2014}); }, nullptr},
      {TChainStep::Installer, "InstallInstaller", nullptr, nullptr},
      {TChainStep::PowerShell, "InstallPowerShell", nullptr, nullptr},
      {TChainStep::SQL, "InstallSQL", nullptr, [](TSetupMainForm& f) { return f.InstallSQL(); }},
      {TChainStep::DBFile, "InstallDBFile", nullptr, [](TSetupMainForm& f) { return f.InstallDBFile(); }},
      {TChainStep::Program, "InstallProgram", nullptr, [](TSetupMainForm& f) { return f.InstallProgram(); }},
      {TChainStep::VanModule, "InstallVanModule", nullptr, [](TSetupMainForm& f) { return f.InstallVanModule(); }},
      {TChainStep::Font, "InstallFont", nullptr, nullptr},
      {TChainStep::Etc, "InstallEtc", nullptr, nullptr},
      {TChainStep::Config, "InstallConfig", nullptr, [](TSetupMainForm& f) { return f.InstallConfig(); }},
      {TChainStep::ICReader, "InstallICReader", nullptr, [](TSetupMainForm& f) { return f.InstallICReader(); }},
  }};
  return chain;
}

}  // namespace corvalt
