// The program-wide application object: its title, whether the main window is
// shown, the end of the program, and the standard box for errors that no
// handler caught.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "platform/Platform.h"

namespace corvalt {

class TApplication {
 public:
  explicit TApplication(Platform& platform) : platform_(platform) {}

  std::string Title;
  bool MainFormOnTaskBar = false;
  bool ShowMainForm = true;

  bool Terminated() const { return terminated_; }
  void Terminate() { terminated_ = true; }

  // Shows the framework's standard error box for an error that reached an
  // event handler's edge; the program goes on.
  void ShowException(const std::exception& error);

  // Runs an event handler as the framework does: an error ends the handler
  // and is shown in the standard error box.
  void Dispatch(const std::function<void()>& handler);

 private:
  Platform& platform_;
  bool terminated_ = false;
};

}  // namespace corvalt
