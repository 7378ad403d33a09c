// `velmora-db exec`: store operations read from standard input, one a line, each
// answered by one result line ("ok ...", "err CODE" or "bad N: reason"). Commands are
// kept in a table so that each group of them lives in its own file.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/filesets.h"

namespace velmora::db {

struct Token {
  bool quoted = false;  // written as "..." (escapes already undone)
  std::string text;
};

struct ExecState {
  std::vector<store::FileSet> sets;  // handle H is sets[H - 1]; a closed one is nil
  int current = 0;                   // 0 when none
  store::Status last;                // what the last store call answered: `status` tells it
  store::FileSet& Current();
};

// What a handler answers: a result line, or the reason the line cannot be parsed
// (the tool then prints "bad N: reason" and the store is not called).
struct Reply {
  bool bad = false;
  std::string text;
};

using Handler = Reply (*)(ExecState&, const std::vector<Token>& args);
using CommandTable = std::map<std::string, Handler, std::less<>>;

void AddRecordCommands(CommandTable& table);  // exec_records.cc
void AddKeyCommands(CommandTable& table);     // exec_keys.cc

// Runs the commands of `in`, writing one line per command to `out`.
int RunExec(std::istream& in, std::ostream& out);

// Splits a line into tokens; false with `reason` on an unterminated string or a bad escape.
bool Tokenize(std::string_view line, std::vector<Token>& tokens, std::string& reason);

// Argument helpers; each returns false when the token does not parse.
bool ParseInt(const Token& t, int64_t& v);           // decimal or 0x hex, optional sign
bool ParseHex(const Token& t, std::string& bytes);   // pairs of hex digits
// ParseInt into `out`, refused when the value does not fit its type.
template <typename T>
bool ParseIntAs(const Token& t, T& out) {
  int64_t v = 0;
  if (!ParseInt(t, v) || v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(v);
  return true;
}
std::string QuoteBytes(std::string_view bytes);      // "..." with \\, \" and \xHH escapes
std::string HexBytes(std::string_view bytes);

Reply Bad(std::string reason);
// "ok" plus `values` after a space when the store call answered `status` ok, else
// "err CODE"; `status` is kept as the last answer.
Reply Result(ExecState& state, store::Status status, const std::string& values = "");

}  // namespace velmora::db
