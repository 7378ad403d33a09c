// `velmora-db check NAME` and `velmora-db dump NAME`: the integrity check and the
// readable listing of a file set, opened read-only so that nothing on disk changes.
#pragma once

namespace velmora::db {

// Prints one line per problem and a summary line. Exit status: 0 clean, 1 damaged,
// 2 the file set cannot be opened.
int RunCheck(const char* name);

// Prints the headers, the free chains and every page of every index. Exit status 0,
// or 2 when the file set cannot be opened.
int RunDump(const char* name);

}  // namespace velmora::db
