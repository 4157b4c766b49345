// The questions the setup asks, and the answer an unattended run takes for
// each without showing the box (each is written to the log with its answer).
#pragma once

namespace corvalt {

enum class TQuestion {
  FileInUse,          // a file to replace is in use: retry (Yes) or stop (No)
  RemoveProduct,      // remove the product?
  ChangeFolder,       // installed in another folder before: install into the new one?
  NonEnglishName,     // the computer or user name is not English: continue anyway?
  OpenEngineFolder,   // the engine setup failed: open its folder?
  OverwriteDatabase,  // the database is there: replace it (its data is lost)?
  RestartPending,     // Windows waits for a restart: stop (Yes) or go on (No)?
};

// The unattended answer: true for Yes.
bool UnattendedAnswer(TQuestion question);

}  // namespace corvalt
