// Rules of the card-payment module installation that stand on their own.
#pragma once

#include <string>

namespace corvalt {

// A name that stays one file inside the folder it is put in: not empty, not
// only dots, no blanks around it, no control characters, no path separator,
// drive colon, wildcard or other character Windows refuses in file names.
bool PlainFileName(const std::string& name);

}  // namespace corvalt
