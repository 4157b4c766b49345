#include "unattended/Questions.h"

namespace corvalt {

bool UnattendedAnswer(TQuestion question) {
  switch (question) {
    // Nobody will close the program that holds the file: stop the run.
    case TQuestion::FileInUse: return false;
    // Asked only by a removal, which the command line itself asked for.
    case TQuestion::RemoveProduct: return true;
    // The answer file's folder would leave a second copy beside the one
    // installed before: the run stops, and the log names both folders.
    case TQuestion::ChangeFolder: return false;
    // A warning only: the engine setup judges for itself, and its failure ends the run.
    case TQuestion::NonEnglishName: return true;
    // No Explorer window for nobody.
    case TQuestion::OpenEngineFolder: return false;
    // The store's data is never replaced without a person.
    case TQuestion::OverwriteDatabase: return false;
    // Restart first: the run stops.
    case TQuestion::RestartPending: return true;
  }
  return false;
}

}  // namespace corvalt
