// A setup window on a simulated PC, for the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/Application.h"
#include "app/SetupMainForm.h"
#include "platform/sim/SimPlatform.h"
#include "tests/support/TestSigning.h"

namespace corvalt::testing {

// The log of formWithFolder() on the simulated PC's date.
inline constexpr const char* kLogFile = "C:\\CorvaltPOS\\Sauna\\Log\\Setup_20250723.log";

// A PC of its own with its window, for table cases that each need a fresh PC.
struct SimWindow {
  SimWindow() { pc.desktop.AttachForm(form); }

  sim::SimPc pc;
  Platform platform{pc.platform()};
  TApplication app{platform};
  TSetupMainForm form{platform, app, TestSettings()};
};

class SimFormTest : public ::testing::Test {
 protected:
  // The tests' update servers are signed with the TEST-ONLY key, which the key setting names.
  SimFormTest() : platform_(pc.platform()), app(platform_) {
    app.Title = kApplicationTitle;
    pc.system.environment[kEnvSigningKeys] = kTestOnlyPublicKey;
  }

  // The window, created on first use so that a test can set the PC up first.
  TSetupMainForm& form() {
    if (!form_) {
      form_ = std::make_unique<TSetupMainForm>(platform_, app, LoadSettings(pc.registry, pc.system));
      pc.desktop.AttachForm(*form_);
    }
    return *form_;
  }

  // A later run of the program on the same PC: the next form() is a new
  // window, which fetches the server's lists anew (a run keeps the first).
  void NewRun() { form_.reset(); }

  // The window with its target folder set, so that the log is written.
  TSetupMainForm& formWithFolder(const std::string& folder = "C:\\CorvaltPOS\\Sauna\\") {
    form().SetupFolderEdit.SetText(folder);
    form().WindowsFolder = "C:\\Windows\\";
    return form();
  }

  sim::SimPc pc;

 private:
  Platform platform_;

 protected:
  TApplication app;

 private:
  std::unique_ptr<TSetupMainForm> form_;
};

}  // namespace corvalt::testing
