// The exec commands of the store's life cycle and its records.
#include <string>

#include "store/filesets.h"
#include "tools/velmora-db/exec.h"

namespace velmora::db {

namespace st = velmora::store;

namespace {

// Takes both numbers or neither; without them the program's own defaults apply, so a bare init
// sets the store up with those constants.
Reply Init(ExecState&, const std::vector<Token>& args) {
  if (args.size() != 0 && args.size() != 2) return Bad("usage: init [HEAPRESERVE EMSPAGES]");
  int32_t reserve = st::kProgramHeapReserve;
  uint16_t ems = st::kProgramEmsPages;
  if (args.size() == 2) {
    if (!ParseIntAs(args[0], reserve)) return Bad("bad HEAPRESERVE");
    if (!ParseIntAs(args[1], ems)) return Bad("bad EMSPAGES");
  }
  const int32_t result = st::InitStore(false, reserve, ems);
  return Result(std::to_string(result));
}

Reply Exit(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: exit");
  st::ExitStore();
  // Handles become nil only when the store did shut down; after a refusal they stay as they were.
  // The list is not shortened, so with two sets opened before the exit the next open answers
  // handle 3.
  if (st::StoreOk) {
    for (auto& fs : state.sets) fs = nullptr;
  }
  return Result();
}

Reply Make(ExecState&, const std::vector<Token>& args) {
  if (args.size() < 2) return Bad("usage: make NAME RECLEN [KEYLEN/DUP ...]");
  int32_t record_length = 0;
  if (!ParseIntAs(args[1], record_length)) return Bad("bad RECLEN");
  std::vector<st::KeyDescription> keys;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& description = args[i].text;
    const size_t slash = description.find('/');
    // Each description is split at its first slash: 10/1 gives length 10 and dup 1. The test for a
    // missing slash must come before the second substr, because npos + 1 wraps to 0 and a plain 1
    // would then read as 1/1.
    int64_t length = 0, dup = 0;
    if (args[i].quoted || slash == std::string::npos || !ParseInt({false, description.substr(0, slash)}, length) ||
        !ParseInt({false, description.substr(slash + 1)}, dup) || length < 0 || length > 255 || (dup != 0 && dup != 1))
      return Bad("bad key description " + QuoteBytes(description) + " (KEYLEN/DUP, DUP 0 or 1)");
    keys.push_back({static_cast<uint8_t>(length), static_cast<uint8_t>(dup)});
  }
  // This limit also keeps the count passed below, args.size() - 2, within int16_t.
  if (keys.size() > 255) return Bad("too many key descriptions");
  // With no descriptions the vector would be empty and data() could be null. One zeroed element
  // gives the call a real pointer, while the count passed is still 0.
  keys.resize(std::max<size_t>(keys.size(), 1));
  st::MakeFileSet(args[0].text, record_length, static_cast<int16_t>(args.size() - 2), keys.data());
  return Result();
}

Reply Open(ExecState& state, const std::vector<Token>& args) {
  if (args.empty()) return Bad("usage: open NAME [save] [readonly] [force]");
  bool save = false, read_only = false, force = false;
  for (size_t i = 1; i < args.size(); ++i) {
    // Options may come in any order and may be repeated. The store call below takes them in a
    // different order from the usage line.
    if (args[i].text == "save") save = true;
    else if (args[i].text == "readonly") read_only = true;
    else if (args[i].text == "force") force = true;
    else return Bad("unknown open option " + QuoteBytes(args[i].text));
  }
  st::FileSet fs = nullptr;
  st::OpenFileSet(fs, args[0].text, read_only, force, save, false);
  // A failed open leaves before the push, so it uses up no handle and the current set stays
  // selected.
  if (!st::StoreOk) return Result();
  state.sets.push_back(fs);
  // The new size is the 1-based handle of the set just added: with two in the list, the third
  // answers 3 and becomes current.
  state.current = static_cast<int>(state.sets.size());
  return Result(std::to_string(state.current));
}

Reply Use(ExecState& state, const std::vector<Token>& args) {
  int32_t h = 0;
  if (args.size() != 1 || !ParseIntAs(args[0], h)) return Bad("usage: use H");
  // Only the range is checked. A closed handle keeps its place in the list and can still be
  // selected; the store answers for it later.
  if (h < 1 || h > static_cast<int32_t>(state.sets.size())) return Bad("no handle " + std::to_string(h));
  state.current = h;
  // No store operation runs here, so without this Result would report the failure of an earlier
  // command.
  st::ClearStoreStatus();
  return Result();
}

// Neither the list nor the current handle number changes, so the other handles keep their numbers.
Reply Close(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: close");
  st::CloseFileSet(state.Current());
  return Result();
}

Reply Flush(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: flush");
  st::FlushFileSet(state.Current());
  return Result();
}

// The record's bytes, zero-padded to the record length; false when they do not fit.
bool RecordBytes(ExecState& state, const Token& t, std::string& bytes, std::string& reason) {
  // True means only that the line is not at fault. The caller must test StoreOk next, because
  // bytes is not padded when the store refused to give the length.
  if (!ParseHex(t, bytes)) {
    reason = "bad HEX";
    return false;
  }
  const int32_t length = st::RecordLength(state.Current());
  if (!st::StoreOk) return true;  // the store's own refusal is the answer
  if (bytes.size() > static_cast<size_t>(length)) {
    reason = "record longer than " + std::to_string(length) + " bytes";
    return false;
  }
  // The store gets a bare pointer and no size, so the buffer has to span the whole record. With a
  // record length of 4, 0102 becomes 01 02 00 00.
  bytes.resize(static_cast<size_t>(length), '\0');
  return true;
}

Reply AddRec(ExecState& state, const std::vector<Token>& args) {
  if (args.size() != 1) return Bad("usage: addrec HEX");
  std::string bytes, reason;
  if (!RecordBytes(state, args[0], bytes, reason)) return Bad(reason);
  // Catches the refusal that RecordBytes passes on as true. Going on would hand AddRecord a buffer
  // of the wrong size and replace the status to be reported.
  if (!st::StoreOk) return Result();
  st::RecordNumber n = 0;
  st::AddRecord(state.Current(), n, bytes.data());
  return Result(std::to_string(n));
}

Reply GetRec(ExecState& state, const std::vector<Token>& args) {
  int32_t n = 0;
  if (args.size() != 1 || !ParseIntAs(args[0], n)) return Bad("usage: getrec N");
  // The length is needed first because GetRecord fills a plain pointer; the buffer must already
  // have the record's full size.
  const int32_t length = st::RecordLength(state.Current());
  if (!st::StoreOk) return Result();
  std::string bytes(static_cast<size_t>(length), '\0');
  st::GetRecord(state.Current(), n, bytes.data());
  return Result(HexBytes(bytes));
}

// Replaces the whole record: a short HEX sets the remaining bytes to zero and does not keep the
// old ones.
Reply PutRec(ExecState& state, const std::vector<Token>& args) {
  int32_t n = 0;
  if (args.size() != 2 || !ParseIntAs(args[0], n)) return Bad("usage: putrec N HEX");
  std::string bytes, reason;
  if (!RecordBytes(state, args[1], bytes, reason)) return Bad(reason);
  if (!st::StoreOk) return Result();
  st::PutRecord(state.Current(), n, bytes.data());
  return Result();
}

Reply DelRec(ExecState& state, const std::vector<Token>& args) {
  int32_t n = 0;
  if (args.size() != 1 || !ParseIntAs(args[0], n)) return Bad("usage: delrec N");
  st::DeleteRecord(state.Current(), n);
  return Result();
}

Reply Used(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: used");
  // When the store refuses, Result prints the error code and this number is dropped.
  const int32_t used = st::UsedRecords(state.Current());
  return Result(std::to_string(used));
}

Reply RecLen(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: reclen");
  const int32_t length = st::RecordLength(state.Current());
  return Result(std::to_string(length));
}

Reply KeyCountCommand(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: keycount");
  const int16_t count = st::KeyCount(state.Current());
  return Result(std::to_string(count));
}

// Builds its line without Result, which would turn an earlier failure into "err CODE" and hide the
// other fields. It calls no store operation, so the status it shows is the one the previous
// command left.
Reply Status(ExecState&, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: status");
  return {false, "ok " + std::to_string(st::StoreOk ? 1 : 0) + " " + std::to_string(st::StoreError) + " " +
                     std::to_string(st::StoreDosError) + " " + std::to_string(st::StoreDosFunction)};
}

}  // namespace

// Assigning by name means a later registration of the same name wins. The names must match the
// usage texts of the handlers.
void AddRecordCommands(CommandTable& table) {
  table["init"] = Init;
  table["exit"] = Exit;
  table["make"] = Make;
  table["open"] = Open;
  table["use"] = Use;
  table["close"] = Close;
  table["flush"] = Flush;
  table["addrec"] = AddRec;
  table["getrec"] = GetRec;
  table["putrec"] = PutRec;
  table["delrec"] = DelRec;
  table["used"] = Used;
  table["reclen"] = RecLen;
  table["keycount"] = KeyCountCommand;
  table["status"] = Status;
}

}  // namespace velmora::db
