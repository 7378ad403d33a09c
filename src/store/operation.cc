#include "store/operation.h"

#include <new>

#include "platform/invariants.h"
#include "store/page_buffer.h"
#include "store/status.h"
#include "store/unit_writes.h"

namespace velmora::store {

namespace {

// The engine state, owned here: set by InitStore and ExitStore (file_sets.cc).
bool initialised = false;
// Raised only while the buffer has slots in expanded memory, where an operation holds the caller's
// saved mapping.
bool busy = false;

// The list owns its nodes but not the file sets they point to.
struct OpenNode {
  OpenNode* next;
  FileSet fs;
};
OpenNode* open_list = nullptr;

}  // namespace

bool Initialised() { return initialised; }

void SetInitialised(bool on) {
  initialised = on;
  busy = false;
}

bool EnterOperation(FileSet fs, bool closing) {
  ClearStoreStatus();
  if (!initialised) {
    Fail(kNotInitialised);
    return false;
  }
  if (busy) {
    Fail(kBusy);
    return false;
  }
  if (fs == nullptr) {
    Fail(kInvalidFileSet);
    return false;
  }
  // List membership is tested by address alone and must come before the Tag check, which reads the
  // block.
  if (fs != kNoFileSet && !OnOpenList(fs)) {
    Fail(closing ? kNotOpen : kInvalidFileSet);
    return false;
  }
  if (fs != kNoFileSet && fs->Tag != kFileSetTag) {
    Fail(kInvalidFileSet);
    return false;
  }
  // Set last, so a call refused above never raises the flag.
  if (BufferUsesExpandedMemory()) busy = true;
  return true;
}

bool EnterKeyOperation(FileSet fs, int k) {
  if (!EnterOperation(fs)) return false;
  // Entry may already have raised busy here; LeaveOperation lowers it again after this error.
  if (k < 1 || k > fs->KeyCount) {
    Fail(kBadKeyNumber);
    return false;
  }
  return true;
}

namespace {

// True means refused, with the status already set.
bool RefuseReadOnly(FileSet fs) {
  if (!fs->ReadOnly) return false;
  NoteDosError(platform::kDosAccessDenied, platform::kFnWrite);
  Fail(kReadOnlyDosFailure);
  return true;
}

}  // namespace

bool EnterChange(FileSet fs) { return EnterOperation(fs) && !RefuseReadOnly(fs); }

bool EnterKeyChange(FileSet fs, int k) { return EnterKeyOperation(fs, k) && !RefuseReadOnly(fs); }

void LeaveOperation(FileSet fs) {
  // A call refused because another operation runs leaves that operation's busy flag and
  // saved mapping alone: they are not this call's to end.
  if (!initialised || StoreError == kInvalidFileSet || StoreError == kBusy) return;
  if (BufferUsesExpandedMemory()) RestoreCallerMapping();
  busy = false;
  if (StoreError == kDosFailure && fs != nullptr && fs != kNoFileSet && OnOpenList(fs) && fs->ReadOnly)
    StoreError = kReadOnlyDosFailure;
  if constexpr (platform::kCheckInvariants) {
    CheckBufferInvariants();
    for (const OpenNode* n = open_list; n != nullptr; n = n->next) {
      CheckFileSetInvariants(n->fs);
      CheckUnitInvariants(n->fs);
    }
  }
}

Status AddToOpenList(FileSet fs) {
  auto* node = new (std::nothrow) OpenNode{nullptr, fs};
  // The list is still unchanged at this point.
  if (node == nullptr) return Status(kNoMemoryForOpen);
  OpenNode** tail = &open_list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  return kOk;
}

bool OnOpenList(FileSet fs) {
  for (OpenNode* n = open_list; n != nullptr; n = n->next)
    if (n->fs == fs) return true;
  return false;
}

void RemoveFromOpenList(FileSet fs) {
  // Walking the links rather than the nodes lets the first node be removed like any other. A set
  // not on the list changes nothing.
  for (OpenNode** n = &open_list; *n != nullptr; n = &(*n)->next) {
    if ((*n)->fs == fs) {
      OpenNode* gone = *n;
      *n = gone->next;
      delete gone;
      return;
    }
  }
}

FileSet FirstOpen() { return open_list == nullptr ? nullptr : open_list->fs; }

// Also nullptr when fs is not on the list, so a walk that closes sets must fetch the next one
// before closing.
FileSet NextOpen(FileSet fs) {
  for (OpenNode* n = open_list; n != nullptr; n = n->next)
    if (n->fs == fs) return n->next == nullptr ? nullptr : n->next->fs;
  return nullptr;
}

}  // namespace velmora::store
