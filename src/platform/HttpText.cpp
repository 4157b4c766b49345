// Text rules of HTTP that both clients share.
#include "platform/Platform.h"

namespace corvalt {

std::string EscapeUrlPath(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(url.size());
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F) {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

}  // namespace corvalt
