#include "tools/velmora-db/exec.h"

#include <cstdio>
#include <istream>
#include <limits>
#include <ostream>

namespace velmora::db {

// current counts from 1. Out of range, the reference leads to a shared null handle, which is reset
// on each such call so that a value stored there earlier does not come back.
store::FileSet& ExecState::Current() {
  static store::FileSet none = nullptr;
  if (current < 1 || current > static_cast<int>(sets.size())) {
    none = nullptr;
    return none;
  }
  return sets[static_cast<size_t>(current - 1)];
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Tokens are separated by blanks and tabs only: any other byte, whitespace or not, is
// part of a token, so a line is either blank or holds a command word.
bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool Tokenize(std::string_view line, std::vector<Token>& tokens, std::string& reason) {
  tokens.clear();
  size_t i = 0;
  while (i < line.size()) {
    if (IsSeparator(line[i])) {
      ++i;
      continue;
    }
    Token t;
    if (line[i] == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c != '\\') {
          t.text += c;
          continue;
        }
        // A backslash as the last byte leaves closed false, so the line is refused as an
        // unterminated string.
        if (i >= line.size()) break;
        const char e = line[i++];
        if (e == '\\' || e == '"') {
          t.text += e;
        } else if (e == 'x' && i + 1 < line.size() && HexValue(line[i]) >= 0 && HexValue(line[i + 1]) >= 0) {
          t.text += static_cast<char>(HexValue(line[i]) * 16 + HexValue(line[i + 1]));
          i += 2;
        } else {
          reason = "bad escape in string";
          return false;
        }
      }
      if (!closed) {
        reason = "unterminated string";
        return false;
      }
      // Refuses "a"b, which could otherwise pass for one token or two.
      if (i < line.size() && !IsSeparator(line[i])) {
        reason = "no space after string";
        return false;
      }
    } else {
      while (i < line.size() && !IsSeparator(line[i])) t.text += line[i++];
    }
    tokens.push_back(std::move(t));
  }
  return true;
}

bool ParseInt(const Token& t, int64_t& v) {
  // A quoted "12" is text and not a number; the same rule holds in ParseHex.
  if (t.quoted || t.text.empty()) return false;
  std::string_view s = t.text;
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  // Accumulated negatively so that the most negative int64 parses too; a number
  // beyond int64 is refused, never wrapped.
  constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (char c : s) {
    const int d = HexValue(c);
    // The bound is tested before multiplying, as signed overflow is undefined. For base 10 and
    // value -922337203685477580, the digit 8 still fits and gives exactly kLeast, while 9 moves
    // the bound to -922337203685477579 and is refused.
    if (d < 0 || d >= base || value < (kLeast + d) / base) return false;
    value = value * base - d;
  }
  // The positive 9223372036854775808 gets this far but has no int64 form, and negating kLeast
  // would overflow.
  if (!negative && value == kLeast) return false;
  v = negative ? value : -value;
  return true;
}

// Two digits make a byte, so 4A6F gives "Jo". After a false result bytes may hold the part already
// converted.
bool ParseHex(const Token& t, std::string& bytes) {
  if (t.quoted || t.text.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < t.text.size(); i += 2) {
    const int hi = HexValue(t.text[i]), lo = HexValue(t.text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// Writes the form that Tokenize reads back, so a reply can be used as an argument.
std::string QuoteBytes(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    // Without the cast a byte above 0x7F could be negative, count as below 0x20 and print with
    // more than two hex digits.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string HexBytes(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

Reply Bad(std::string reason) { return {true, std::move(reason)}; }

Reply Result(ExecState& state, store::Status status, const std::string& values) {
  state.last = status;
  if (!status.ok()) return {false, "err " + std::to_string(status.code())};
  return {false, values.empty() ? "ok" : "ok " + values};
}

int RunExec(std::istream& in, std::ostream& out) {
  CommandTable table;
  AddRecordCommands(table);
  AddKeyCommands(table);
  ExecState state;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines and comments count too, so the number in a "bad" reply is the line's place in
    // the input.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::vector<Token> tokens;
    std::string reason;
    if (!Tokenize(line, tokens, reason)) {
      out << "bad " << number << ": " << reason << '\n' << std::flush;
      continue;
    }
    if (tokens.empty()) continue;
    // A quoted word is never taken for a command, even if its text matches one.
    const auto it = tokens[0].quoted ? table.end() : table.find(tokens[0].text);
    if (it == table.end()) {
      out << "bad " << number << ": unknown command " << QuoteBytes(tokens[0].text) << '\n' << std::flush;
      continue;
    }
    const std::vector<Token> args(tokens.begin() + 1, tokens.end());
    const Reply reply = it->second(state, args);
    if (reply.bad) {
      out << "bad " << number << ": " << reply.text << '\n' << std::flush;
    } else {
      // Flushed line by line, because a program at the other end of a pipe may wait for this reply
      // before it sends the next command.
      out << reply.text << '\n' << std::flush;
    }
  }
  // Failures show in the replies alone; the exit status does not reflect them.
  return 0;
}

}  // namespace velmora::db
