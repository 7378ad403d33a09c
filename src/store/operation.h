// The engine state: whether the store is started, the busy flag, the list of open file
// sets; and the checks every public operation makes on entry and exit.
#pragma once

#include <cstdint>

#include "store/file_set.h"
#include "store/status.h"

namespace velmora::store {

// Stands for "no block yet" (MakeFileSet, OpenFileSet): skips the block checks.
inline FileSet const kNoFileSet = reinterpret_cast<FileSet>(~uintptr_t{0});

// Returns false (status set) when the operation must not go on; LeaveOperation is
// called in either case. EnterKeyOperation also checks 1 <= k <= KeyCount (10164).
// A block that is not on the open list is refused without being read (it may have
// been freed): 10445, or 10080 for CloseFileSet (`closing`).
bool EnterOperation(FileSet fs, bool closing = false);
bool EnterKeyOperation(FileSet fs, int k);
// For the operations that change a file set: a set opened read-only is refused before
// anything, the page buffer included, is touched: 10397 with DOS error 5, as DOS
// refused a write through a handle opened for reading.
bool EnterChange(FileSet fs);
bool EnterKeyChange(FileSet fs, int k);
void LeaveOperation(FileSet fs);

bool Initialised();
void SetInitialised(bool on);

// The open list, in the order the sets were opened.
[[nodiscard]] Status AddToOpenList(FileSet fs);
bool OnOpenList(FileSet fs);
void RemoveFromOpenList(FileSet fs);
FileSet FirstOpen();
FileSet NextOpen(FileSet fs);  // nil after the last

}  // namespace velmora::store
