#include "app/ProgramEntry.h"

#include "app/Application.h"
#include "app/SetupMainForm.h"

namespace corvalt {

int RunSetup(Platform& platform) {
  TApplication application(platform);
  application.MainFormOnTaskBar = true;
  application.Title = kApplicationTitle;

  TSetupMainForm form(platform, application, LoadSettings(platform.system));
  platform.desktop.AttachForm(form);
  application.Dispatch([&] { form.FormCreate(); });

  if (!application.Terminated() && application.ShowMainForm) platform.desktop.RunMainForm();

  application.Dispatch([&] { form.FormDestroy(); });
  return 0;
}

}  // namespace corvalt
