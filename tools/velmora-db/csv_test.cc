// The CSV reader and writer, and record text in UTF-8: what rows a file gives, what a
// malformed file is told, and that every byte a record string holds comes back.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "tools/velmora-db/csv.h"
#include "tools/velmora-db/text_codec.h"

namespace velmora::db {
namespace {

// What the tests compare of a CsvRow. The defaulted equality takes in line and problem too, so a
// right field on a wrong line still fails. problem_field is left out and has a test of its own.
struct ReadRow {
  int64_t line;
  std::vector<std::string> fields;
  std::string problem;  // "" when sound
  bool operator==(const ReadRow&) const = default;
};

// Reads all of the text with one reader, since line count and byte-order mark handling belong to
// the whole input. The one CsvRow can be used again because Next resets it first.
std::vector<ReadRow> ReadAll(const std::string& text, CsvLimits limits = {}) {
  std::istringstream in(text);
  CsvReader reader(in, limits);
  std::vector<ReadRow> rows;
  CsvRow row;
  while (reader.Next(row)) rows.push_back({row.line, row.fields, row.problem});
  return rows;
}

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The angle
// brackets make an empty field, or one holding a comma, visible as a single field.
void PrintTo(const ReadRow& r, std::ostream* os) {
  *os << "line " << r.line << " [";
  for (const auto& f : r.fields) *os << '<' << f << '>';
  *os << "] " << r.problem;
}

TEST(CsvReaderTest, RowsAsTheFileHoldsThem) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, so that the case with a NUL byte can give its length
    // and keep the bytes after it.
    std::string text;
    std::vector<ReadRow> rows;
  };
  const std::vector<Case> cases = {
      {"crlf and lf row ends", "a,b\r\nc,d\ne,f", {{1, {"a", "b"}, ""}, {2, {"c", "d"}, ""}, {3, {"e", "f"}, ""}}},
      {"empty fields", ",,\r\n", {{1, {"", "", ""}, ""}}},
      {"quotes doubled, comma and line breaks inside quotes",
       "\"say \"\"hi\"\"\",\"a,b\",\"one\ntwo\r\nthree\"\r\nnext\r\n",
       {{1, {"say \"hi\"", "a,b", "one\ntwo\r\nthree"}, ""}, {4, {"next"}, ""}}},
      {"an empty quoted field", "\"\",x\n", {{1, {"", "x"}, ""}}},
      {"blank lines between rows are passed over", "a\r\n\r\n\nb\n\n", {{1, {"a"}, ""}, {4, {"b"}, ""}}},
      {"byte-order mark dropped", "\xEF\xBB\xBFName\r\n", {{1, {"Name"}, ""}}},
      {"a lone CR stays in its field", "a\rb,c\n", {{1, {"a\rb", "c"}, ""}}},
      {"bytes kept as they are", std::string("a\0b,\xFF\n", 6), {{1, {std::string("a\0b", 3), "\xFF"}, ""}}},
      {"quote inside an unquoted field", "ab\"c,d\nok\n",
       {{1, {"ab\"c", "d"}, "has a quote but does not start with one"}, {2, {"ok"}, ""}}},
      {"text after a closing quote", "\"ab\"cd,e\nok\n", {{1, {"ab", "e"}, "has text after its closing quote"}, {2, {"ok"}, ""}}},
      {"a quote never closed swallows the rest", "a,b\n\"open,\nc,d\n",
       {{1, {"a", "b"}, ""}, {2, {"open,\nc,d\n"}, "has a quote opened on line 2 that is never closed"}}},
      {"empty input", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.text), c.rows) << c.name;
}

TEST(CsvReaderTest, NoFieldOrRowGrowsPastTheLimits) {
  CsvLimits limits;
  limits.max_field_bytes = 8;
  limits.max_fields = 3;
  // What goes over a limit is dropped, but reading goes on: after the field of 1,048,576 bytes is
  // cut to eight, y must still arrive as the second field.
  std::vector<ReadRow> rows = ReadAll(std::string(1 << 20, 'x') + ",y\n" + "a,b,c,d,e\n" + "\"" +
                                          std::string(1000, 'q') + "\"\n",
                                      limits);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].fields, (std::vector<std::string>{"xxxxxxxx", "y"}));
  EXPECT_EQ(rows[0].problem, "is longer than 8 bytes");
  EXPECT_EQ(rows[1].fields, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(rows[1].problem, "has more than 3 fields");
  EXPECT_EQ(rows[2].fields, (std::vector<std::string>{"qqqqqqqq"}));
  // Dropped bytes and fields must not upset the line count: two LFs come before this row.
  EXPECT_EQ(rows[2].line, 3);
}

TEST(CsvReaderTest, ReportsTheFieldOfAProblem) {
  std::istringstream in("a,b\"c,d\n");
  CsvReader reader(in);
  CsvRow row;
  ASSERT_TRUE(reader.Next(row));
  // The quote stands in the second field, which is number 1 counting from 0. As that field did not
  // start with it, it opens nothing, and the reader is not left unterminated.
  EXPECT_EQ(row.problem_field, 1);
  EXPECT_FALSE(reader.Unterminated());
}

TEST(CsvWriterTest, WhatIsWrittenReadsBackAsWritten) {
  // A fixed seed, so that a failing round fails again on the next run.
  std::mt19937 rng(4181);
  // Four of the nine bytes (comma, quote, CR, LF) force quoting. The two bytes of é are drawn
  // separately, so fields may hold broken UTF-8, which the CSV layer must pass through untouched.
  const std::string alphabet = "ab ,\"\r\n\xC3\xA9";
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> fields(1 + rng() % 6);
    for (auto& f : fields)
      for (size_t i = rng() % 8; i > 0; --i) f += alphabet[rng() % alphabet.size()];
    // A row of one empty field is a blank line, which readers pass over.
    if (fields.size() == 1 && fields[0].empty()) fields[0] = "x";
    std::ostringstream out;
    WriteCsvRow(out, fields);
    const std::string text = out.str();
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    const std::vector<ReadRow> rows = ReadAll(text);
    // More than one row here would mean that a line break inside a field was written without
    // quotes.
    ASSERT_EQ(rows.size(), 1u) << text;
    EXPECT_EQ(rows[0].fields, fields) << text;
    EXPECT_EQ(rows[0].problem, "");
  }
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a\"b"), "\"a\"\"b\"");
}

TEST(RecordTextTest, EveryByteButTheControlCodesComesBackUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    // Keeps NUL, the 95 printable ASCII bytes and the 128 bytes from 0x80 up, 224 in all.
    if (b == 0 || (b >= 0x20 && b != 0x7F)) all += static_cast<char>(b);
  }
  const std::string utf8 = Utf8FromRecordText(all);
  // A stored NUL has to go out as some other character, because RecordTextFromUtf8 refuses a NUL
  // byte.
  EXPECT_EQ(utf8.find('\0'), std::string::npos);
  EXPECT_EQ(utf8.find_first_of("\r\n\t"), std::string::npos);
  std::string back, reason;
  ASSERT_TRUE(RecordTextFromUtf8(utf8, back, reason)) << reason;
  EXPECT_EQ(back, all);
  EXPECT_EQ(Utf8FromRecordText("Caf\x82"), "Caf\xC3\xA9");  // CP437 0x82 is é
  // A record that holds a control code still goes out as its glyph, which an import
  // then refuses (the export names such a record).
  for (int code = 1; code < 0x80; code = code == 0x1F ? 0x7F : code + 1) {
    // The loop takes codes 1 to 31, then jumps to 127, the one control code above the printable
    // range.
    const std::string glyph = Utf8FromRecordText(std::string(1, static_cast<char>(code)));
    EXPECT_FALSE(RecordTextFromUtf8(glyph, back, reason)) << code;
    // The comma after the number matters: without it, the message for code 12 would also satisfy
    // the search for code 1.
    EXPECT_NE(reason.find("the screen glyph of the control code " + std::to_string(code) + ","), std::string::npos)
        << reason;
  }
}

TEST(RecordTextTest, RefusesWhatARecordCannotHold) {
  struct Case {
    std::string text;
    const char* reason;
  };
  // Byte positions in the reasons count from 1 and name the byte where the bad sequence starts.
  // Literals such as "\xAE" "B" are split because B is a hex digit and would otherwise be read as
  // part of the escape.
  for (const Case& c : std::vector<Case>{
           {"a\xFF", "is not valid UTF-8 (byte 0xFF at byte 2)"},
           {"\xC3", "is not valid UTF-8 (byte 0xC3 at byte 1)"},
           {"\xC0\xAF", "is not valid UTF-8 (byte 0xC0 at byte 1)"},          // overlong '/'
           {"\xED\xA0\x80", "is not valid UTF-8 (byte 0xED at byte 1)"},      // a surrogate
           {"\xF4\x90\x80\x80", "is not valid UTF-8 (byte 0xF4 at byte 1)"},  // past U+10FFFF
           {std::string("a\0", 2), "holds a NUL byte"},
           {"a\nb", "holds a line break"},
           {"tab\there", "holds the control character U+0009"},
           {"\x7F", "holds the control character U+007F"},
           // What CP437 lacks is quoted byte by byte: a hostile file puts no bidi override
           // or C1 control on the terminal through the message.
           {"5 \xE2\x82\xAC", "holds U+20AC (\"\\xE2\\x82\\xAC\"), which CP437 lacks"},
           {"A\xE2\x80\xAE" "B", "holds U+202E (\"\\xE2\\x80\\xAE\"), which CP437 lacks"},
           {"A\xC2\x9B" "B", "holds U+009B (\"\\xC2\\x9B\"), which CP437 lacks"},
           // A control code given as its screen glyph would be stored as the code itself.
           {"\xE2\x86\x90[2J", "holds U+2190, the screen glyph of the control code 27, which a record may not hold"},
           {"\xE2\x80\xA2", "holds U+2022, the screen glyph of the control code 7, which a record may not hold"},
           {"\xE2\x8C\x82", "holds U+2302, the screen glyph of the control code 127, which a record may not hold"},
       }) {
    std::string out, reason;
    EXPECT_FALSE(RecordTextFromUtf8(c.text, out, reason)) << c.reason;
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
}  // namespace velmora::db
