// `velmora-db backup DIR` and `velmora-db restore DIR`: a copy of both databases taken
// under their locks and checked before it is called a backup, with a SHA256SUMS
// manifest; and the way back, which verifies and checks the copy before it touches
// anything and replaces the working files so that a crash at any moment leaves the old
// databases, the restored ones, or a restore that refuses every open until the next
// `velmora-db restore` finishes it (the restored data files stay marked unclosed until
// all files are in place).
#pragma once

#include <string>

namespace velmora::db {

// Where a restore keeps its work, beside the databases: new/ (the verified copy),
// replaced/ (the files it replaced, until the restored ones check clean) and state.
// Once the restored databases check clean, replaced/ becomes a folder of its own beside
// them, velmora-replaced-DATE-TIME, which the restore names: nothing it replaced is
// ever deleted. No backup may be made into velmora-restore.
inline constexpr const char* kRestoreFolder = "velmora-restore";

// True, with `message`, when a restore began replacing files and was stopped before it
// finished: every other command refuses to run until `velmora-db restore` finishes it.
bool RestoreInterrupted(std::string& message);

int RunBackup(const std::string& dir, bool progress);
// `confirmed` (--yes): no question. Without it, on a terminal, what the working
// databases and the backup hold is shown and the user asked; elsewhere it is refused.
int RunRestore(const std::string& dir, bool progress, bool confirmed);

}  // namespace velmora::db
