// The exec commands of the key operations: insertion, deletion, lookups, the walk, the
// re-finding switch and the approximate positions.
#include <cstdint>
#include <string>

#include "store/filesets.h"
#include "tools/velmora-db/exec.h"

namespace velmora::db {

namespace st = velmora::store;

namespace {

// Gives one index entry as it is printed, the number and then the quoted key: record 12 with key
// AB becomes 12 "AB".
std::string Entry(st::RecordNumber n, const std::string& key) { return std::to_string(n) + " " + QuoteBytes(key); }

// The forms shared by several commands: K REF "KEY", and K "KEY".
Reply ParseKeyRefKey(const std::vector<Token>& args, const char* usage, st::KeyNumber& k, st::RecordNumber& n,
                     std::string& key) {
  // The checks go from left to right and stop at the first failure, so k may already be set when
  // REF or KEY is refused. The default Reply returned at the end is not an answer; it tells the
  // caller to go on to the store.
  if (args.size() != 3) return Bad(std::string("usage: ") + usage);
  if (!ParseIntAs(args[0], k)) return Bad("bad K");
  if (!ParseIntAs(args[1], n)) return Bad("bad REF");
  // A key of digits needs its quotes too: 12 is refused where "12" is taken.
  if (!args[2].quoted) return Bad("KEY must be a quoted string");
  key = args[2].text;
  return {};
}

// Works like ParseKeyRefKey without the REF, for lookups where the number is what the store has to
// supply.
Reply ParseKeyKey(const std::vector<Token>& args, const char* usage, st::KeyNumber& k, std::string& key) {
  if (args.size() != 2) return Bad(std::string("usage: ") + usage);
  if (!ParseIntAs(args[0], k)) return Bad("bad K");
  if (!args[1].quoted) return Bad("KEY must be a quoted string");
  key = args[1].text;
  return {};
}

Reply AddKeyCommand(ExecState& state, const std::vector<Token>& args) {
  st::KeyNumber k = 0;
  st::RecordNumber n = 0;
  std::string key;
  if (Reply r = ParseKeyRefKey(args, "addkey K REF \"KEY\"", k, n, key); r.bad) return r;
  const st::Status status = st::AddKey(state.Current(), k, n, key);
  return Result(state, status);
}

Reply DeleteKeyCommand(ExecState& state, const std::vector<Token>& args) {
  st::KeyNumber k = 0;
  st::RecordNumber n = 0;
  std::string key;
  if (Reply r = ParseKeyRefKey(args, "delkey K REF \"KEY\"", k, n, key); r.bad) return r;
  const st::Status status = st::DeleteKey(state.Current(), k, n, key);
  return Result(state, status);
}

Reply FindKeyCommand(ExecState& state, const std::vector<Token>& args) {
  st::KeyNumber k = 0;
  std::string key;
  if (Reply r = ParseKeyKey(args, "findkey K \"KEY\"", k, key); r.bad) return r;
  st::RecordNumber n = 0;
  const st::Status status = st::FindKey(state.Current(), k, n, key);
  return Result(state, status, std::to_string(n));
}

Reply SearchKeyCommand(ExecState& state, const std::vector<Token>& args) {
  st::KeyNumber k = 0;
  std::string key;
  if (Reply r = ParseKeyKey(args, "searchkey K \"KEY\"", k, key); r.bad) return r;
  st::RecordNumber n = 0;
  const st::Status status = st::SearchKey(state.Current(), k, n, key);
  return Result(state, status, Entry(n, key));
}

Reply FindRefCommand(ExecState& state, const std::vector<Token>& args) {
  if (args.size() != 4) return Bad("usage: findref K REF \"KEY\" DIR");
  st::KeyNumber k = 0;
  st::RecordNumber n = 0;
  std::string key;
  if (Reply r = ParseKeyRefKey({args[0], args[1], args[2]}, "findref K REF \"KEY\" DIR", k, n, key); r.bad) return r;
  int16_t direction = 0;
  if (!ParseIntAs(args[3], direction)) return Bad("bad DIR");
  const st::Status status = st::FindKeyAndRef(state.Current(), k, n, key, direction);
  return Result(state, status, Entry(n, key));
}

Reply NextCommand(ExecState& state, const std::vector<Token>& args) {
  st::KeyNumber k = 0;
  st::RecordNumber n = 0;
  std::string key;
  if (Reply r = ParseKeyRefKey(args, "next K REF \"KEY\"", k, n, key); r.bad) return r;
  const st::Status status = st::NextKey(state.Current(), k, n, key);
  return Result(state, status, Entry(n, key));
}

Reply PrevCommand(ExecState& state, const std::vector<Token>& args) {
  st::KeyNumber k = 0;
  st::RecordNumber n = 0;
  std::string key;
  if (Reply r = ParseKeyRefKey(args, "prev K REF \"KEY\"", k, n, key); r.bad) return r;
  const st::Status status = st::PrevKey(state.Current(), k, n, key);
  return Result(state, status, Entry(n, key));
}

Reply RefindCommand(ExecState& state, const std::vector<Token>& args) {
  if (args.size() != 2) return Bad("usage: refind K 0|1");
  st::KeyNumber k = 0;
  if (!ParseIntAs(args[0], k)) return Bad("bad K");
  int64_t on = 0;
  if (!ParseInt(args[1], on) || (on != 0 && on != 1)) return Bad("refind takes 0 or 1");
  const st::Status status = st::SetKeyRefind(state.Current(), k, on == 1);
  return Result(state, status);
}

Reply ToFractionCommand(ExecState& state, const std::vector<Token>& args) {
  if (args.size() != 4) return Bad("usage: tofraction K \"KEY\" REF SCALE");
  st::KeyNumber k = 0;
  if (!ParseIntAs(args[0], k)) return Bad("bad K");
  if (!args[1].quoted) return Bad("KEY must be a quoted string");
  st::RecordNumber n = 0;
  if (!ParseIntAs(args[2], n)) return Bad("bad REF");
  uint16_t scale = 0;
  if (!ParseIntAs(args[3], scale)) return Bad("bad SCALE (0..65535)");
  uint16_t position = 0;
  const st::Status status = st::KeyToFraction(state.Current(), k, position, scale, args[1].text, n);
  return Result(state, status, std::to_string(position));
}

Reply FromFractionCommand(ExecState& state, const std::vector<Token>& args) {
  if (args.size() != 3) return Bad("usage: fromfraction K POSITION SCALE");
  st::KeyNumber k = 0;
  if (!ParseIntAs(args[0], k)) return Bad("bad K");
  uint16_t position = 0, scale = 0;
  if (!ParseIntAs(args[1], position)) return Bad("bad POSITION (0..65535)");
  if (!ParseIntAs(args[2], scale)) return Bad("bad SCALE (0..65535)");
  std::string key;
  st::RecordNumber n = 0;
  const st::Status status = st::FractionToKey(state.Current(), k, position, scale, key, n);
  return Result(state, status, Entry(n, key));
}

}  // namespace

// These names are what a command line starts with, and the usage texts above repeat them, so a
// rename has to change both. Assigning a name that is already in the table replaces its handler.
void AddKeyCommands(CommandTable& table) {
  table["addkey"] = AddKeyCommand;
  table["delkey"] = DeleteKeyCommand;
  table["findkey"] = FindKeyCommand;
  table["searchkey"] = SearchKeyCommand;
  table["findref"] = FindRefCommand;
  table["next"] = NextCommand;
  table["prev"] = PrevCommand;
  table["refind"] = RefindCommand;
  table["tofraction"] = ToFractionCommand;
  table["fromfraction"] = FromFractionCommand;
}

}  // namespace velmora::db
