// The exec commands of the store's life cycle and its records.
#include <string>

#include "store/filesets.h"
#include "tools/velmora-db/databases.h"
#include "tools/velmora-db/exec.h"

namespace velmora::db {

namespace st = velmora::store;

namespace {

Reply Init(ExecState& state, const std::vector<Token>& args) {
  if (args.size() != 0 && args.size() != 2) return Bad("usage: init [HEAPRESERVE EMSPAGES]");
  // The program's start, or its buffer as InitStore's two numbers give it.
  st::StoreSettings settings = ToolStoreSettings();
  if (args.size() == 2) {
    int32_t reserve = 0;
    if (!ParseIntAs(args[0], reserve)) return Bad("bad HEAPRESERVE");
    if (!ParseIntAs(args[1], settings.ems_slots)) return Bad("bad EMSPAGES");
    settings.minimum_normal_slots = reserve >= st::kMinimumModeBit;
    settings.normal_reserve = settings.minimum_normal_slots ? reserve - st::kMinimumModeBit : reserve;
  }
  int32_t slots = 0;
  const st::Status status = st::StartStore(settings, slots);
  return Result(state, status, std::to_string(slots));
}

Reply Exit(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: exit");
  const st::Status status = st::ExitStore();
  if (status.ok()) {
    for (auto& fs : state.sets) fs = nullptr;
  }
  return Result(state, status);
}

Reply Make(ExecState& state, const std::vector<Token>& args) {
  if (args.size() < 2) return Bad("usage: make NAME RECLEN [KEYLEN/DUP ...]");
  int32_t record_length = 0;
  if (!ParseIntAs(args[1], record_length)) return Bad("bad RECLEN");
  std::vector<st::KeyDescription> keys;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& description = args[i].text;
    const size_t slash = description.find('/');
    int64_t length = 0, dup = 0;
    if (args[i].quoted || slash == std::string::npos || !ParseInt({false, description.substr(0, slash)}, length) ||
        !ParseInt({false, description.substr(slash + 1)}, dup) || length < 0 || length > 255 || (dup != 0 && dup != 1))
      return Bad("bad key description " + QuoteBytes(description) + " (KEYLEN/DUP, DUP 0 or 1)");
    keys.push_back({static_cast<uint8_t>(length), static_cast<uint8_t>(dup)});
  }
  if (keys.size() > 255) return Bad("too many key descriptions");
  keys.resize(std::max<size_t>(keys.size(), 1));
  const auto key_count = static_cast<int16_t>(args.size() - 2);
  return Result(state, st::MakeFileSet(args[0].text, record_length, key_count, keys.data()));
}

Reply Open(ExecState& state, const std::vector<Token>& args) {
  if (args.empty()) return Bad("usage: open NAME [save] [readonly] [force]");
  st::OpenOptions options;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].text == "save") options.save_mode = true;
    else if (args[i].text == "readonly") options.read_only = true;
    else if (args[i].text == "force") options.force_read_only = true;
    else return Bad("unknown open option " + QuoteBytes(args[i].text));
  }
  st::FileSet fs = nullptr;
  const st::Status status = st::OpenFileSet(fs, args[0].text, options);
  if (!status.ok()) return Result(state, status);
  state.sets.push_back(fs);
  state.current = static_cast<int>(state.sets.size());
  return Result(state, status, std::to_string(state.current));
}

Reply Use(ExecState& state, const std::vector<Token>& args) {
  int32_t h = 0;
  if (args.size() != 1 || !ParseIntAs(args[0], h)) return Bad("usage: use H");
  if (h < 1 || h > static_cast<int32_t>(state.sets.size())) return Bad("no handle " + std::to_string(h));
  state.current = h;
  st::ClearStoreStatus();
  return Result(state, st::kOk);
}

Reply Close(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: close");
  return Result(state, st::CloseFileSet(state.Current()));
}

Reply Flush(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: flush");
  return Result(state, st::FlushFileSet(state.Current()));
}

// The record's bytes, zero-padded to the record length, or the reason they do not fit.
// `status` receives the store's answer to the question of the length; when that is a
// refusal, it is the answer.
bool RecordBytes(ExecState& state, const Token& t, std::string& bytes, std::string& reason, st::Status& status) {
  if (!ParseHex(t, bytes)) {
    reason = "bad HEX";
    return false;
  }
  int32_t length = 0;
  status = st::RecordLength(state.Current(), length);
  state.last = status;
  if (!status.ok()) return true;
  if (bytes.size() > static_cast<size_t>(length)) {
    reason = "record longer than " + std::to_string(length) + " bytes";
    return false;
  }
  bytes.resize(static_cast<size_t>(length), '\0');
  return true;
}

Reply AddRec(ExecState& state, const std::vector<Token>& args) {
  if (args.size() != 1) return Bad("usage: addrec HEX");
  std::string bytes, reason;
  st::Status status;
  if (!RecordBytes(state, args[0], bytes, reason, status)) return Bad(reason);
  if (!status.ok()) return Result(state, status);
  st::RecordNumber n = 0;
  status = st::AddRecord(state.Current(), n, bytes.data());
  return Result(state, status, std::to_string(n));
}

Reply GetRec(ExecState& state, const std::vector<Token>& args) {
  int32_t n = 0;
  if (args.size() != 1 || !ParseIntAs(args[0], n)) return Bad("usage: getrec N");
  int32_t length = 0;
  if (const st::Status status = st::RecordLength(state.Current(), length); !status.ok()) return Result(state, status);
  std::string bytes(static_cast<size_t>(length), '\0');
  const st::Status status = st::GetRecord(state.Current(), n, bytes.data());
  return Result(state, status, HexBytes(bytes));
}

Reply PutRec(ExecState& state, const std::vector<Token>& args) {
  int32_t n = 0;
  if (args.size() != 2 || !ParseIntAs(args[0], n)) return Bad("usage: putrec N HEX");
  std::string bytes, reason;
  st::Status status;
  if (!RecordBytes(state, args[1], bytes, reason, status)) return Bad(reason);
  if (!status.ok()) return Result(state, status);
  return Result(state, st::PutRecord(state.Current(), n, bytes.data()));
}

Reply DelRec(ExecState& state, const std::vector<Token>& args) {
  int32_t n = 0;
  if (args.size() != 1 || !ParseIntAs(args[0], n)) return Bad("usage: delrec N");
  return Result(state, st::DeleteRecord(state.Current(), n));
}

Reply Used(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: used");
  int32_t used = 0;
  const st::Status status = st::UsedRecords(state.Current(), used);
  return Result(state, status, std::to_string(used));
}

Reply RecLen(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: reclen");
  int32_t length = 0;
  const st::Status status = st::RecordLength(state.Current(), length);
  return Result(state, status, std::to_string(length));
}

Reply KeyCountCommand(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: keycount");
  int16_t count = 0;
  const st::Status status = st::KeyCount(state.Current(), count);
  return Result(state, status, std::to_string(count));
}

Reply StatusCommand(ExecState& state, const std::vector<Token>& args) {
  if (!args.empty()) return Bad("usage: status");
  const st::Status& last = state.last;
  return {false, "ok " + std::to_string(last.ok() ? 1 : 0) + " " + std::to_string(last.code()) + " " +
                     std::to_string(last.dos_error()) + " " + std::to_string(last.dos_function())};
}

}  // namespace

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
  table["status"] = StatusCommand;
}

}  // namespace velmora::db
