// The packages a setup run fetches, step by step in the chain's order, for
// one Windows and one set of choices, on a PC that has none of them yet:
// what an installation medium must hold for that run. Each step's own
// names and tables decide; this only gathers them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/database/SqlServerSetup.h"
#include "install/payment/VanCatalogue.h"
#include "install/prereq/PrereqPackages.h"

namespace corvalt {

// A Windows a medium is made for.
struct TMediumWindows {
  TWindowsKind kind;
  bool server = false;
  bool operator==(const TMediumWindows& o) const {
    return kind.major == o.kind.major && kind.minor == o.kind.minor && kind.is64bit == o.kind.is64bit &&
           kind.embedded == o.kind.embedded && server == o.server;
  }
};

// The Windows of a /windows= text: names separated by commas, each one of
// xp, 2003, vista, 2008, 7, 8, 8.1, 10, 11, with -x86 or -x64 for one width
// (both otherwise); every name brings its embedded editions too. Letter
// case is ignored. Nothing on a name it does not know.
std::optional<std::vector<TMediumWindows>> MediumWindowsOf(const std::string& text);
// Every Windows the setup supports, both widths.
std::vector<TMediumWindows> EveryMediumWindows();

struct TRunPackage {
  bool productFolder = false;  // the product's folder on the server; the common folder otherwise
  std::string name;
  bool operator==(const TRunPackage& o) const { return productFolder == o.productFolder && name == o.name; }
};

struct TRunPackageChoices {
  bool backOffice = false;
  bool pos = false;
  std::optional<TVanType> network;
  std::string networkArchive;  // the module's archive, as the product's list maps the network
  TSqlEngine engine = TSqlEngine::None;
  bool databaseFiles = false;
  // The keys of the product's file list for the chosen programs.
  std::vector<std::string> programFiles;
};

// The run's packages, in the order the steps fetch them; a name may come
// more than once (7-Zip), as each step asks for it.
std::vector<TRunPackage> RunPackages(const TRunPackageChoices& choices, const TMediumWindows& windows);

}  // namespace corvalt
