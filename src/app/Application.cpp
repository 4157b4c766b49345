/*
 * Runs event handlers and turns a std::exception that escapes one into an error box; anything else
 * thrown passes on to the caller.
 */
#include "app/Application.h"

namespace corvalt {

void TApplication::ShowException(const std::exception& error) {
  std::string text = error.what();
  if (!text.empty() && text.back() != '.') text += '.';
  platform_.desktop.MessageBox(text, Title, kMbOk | kMbIconError);
}

void TApplication::Dispatch(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  }
}

}  // namespace corvalt
