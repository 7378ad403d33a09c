// Records as CSV rows: the header, a row refused for each way it can fail to fit the
// record, and records that would not come back as stored named on export.
#include <gtest/gtest.h>

#include <cstring>

#include "records/records.h"
#include "tools/velmora-db/record_rows.h"

namespace velmora::db {
namespace {

// The order for rows that already follow the layout: field i is column i.
std::vector<size_t> Identity(const RecordLayout& layout) {
  std::vector<size_t> order;
  for (size_t i = 0; i < layout.columns.size(); ++i) order.push_back(i);
  return order;
}

// A sound row of a call, with `field` set to `value`.
std::vector<std::string> CallRow(const std::string& field = "", const std::string& value = "") {
  const RecordLayout& layout = PatientLayout();
  std::vector<std::string> row(layout.columns.size());
  for (size_t i = 0; i < row.size(); ++i) {
    // CallTime is the one column of a call that an import refuses when empty, so it needs a value
    // for the row to be sound.
    if (std::string(layout.columns[i].name) == "CallTime") row[i] = "08:15:00";
    // Comes after the default, so CallRow("CallTime", "") does replace 08:15:00. The default field
    // name "" equals no column name and changes nothing.
    if (field == layout.columns[i].name) row[i] = value;
  }
  return row;
}

// The layouts take column names from the struct's field names, so renaming a field there would
// change the CSV header; the literal lists here make that show up as a failure.
TEST(RecordRowsTest, HeadersNameTheFieldsInRecordOrder) {
  const auto join = [](const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ",") + n;
    return s;
  };
  EXPECT_EQ(join(HeaderRow(PatientLayout())),
            "LastName,FirstName,MiddleInitial,Address,City,State,Zip,HomePhone,WorkPhone,CallDate,CallTime,"
            "Comments,Rx1,Rx2,Rx3,PharmacyName,PharmacyAddress,PharmacyCity,PharmacyState,PharmacyZip,"
            "PharmacyPhone,PharmacyComments");
  EXPECT_EQ(join(HeaderRow(PharmacyLayout())), "Name,Address,City,State,Zip,Phone");
}

// A shuffled header must still bring each value to its own field: Phone comes first in the row and
// lands in pharmacy.Phone.
TEST(RecordRowsTest, ColumnsMatchedByNameInAnyOrder) {
  std::vector<size_t> order;
  std::string reason;
  ASSERT_TRUE(MatchHeader(PharmacyLayout(), {"Phone", "Name", "Zip", "State", "City", "Address"}, order, reason));
  std::string record;
  ASSERT_TRUE(RowToRecord(PharmacyLayout(), order, {"(555) 555-0100", "Main Drug", "", "", "", ""}, record, reason));
  records::PharmacyRecord pharmacy;
  // Reading through the struct checks the layout's offsets against the real fields, which a trip
  // through RecordToRow alone would not do.
  std::memcpy(&pharmacy, record.data(), sizeof pharmacy);
  EXPECT_EQ(pharmacy.Name.Get(), "Main Drug");
  EXPECT_EQ(pharmacy.Phone.Get(), "(555) 555-0100");
  // No column carries this field; the zero comes from the fill at the start of RowToRecord.
  EXPECT_EQ(pharmacy.DeletedLink, 0);

  struct Case {
    std::vector<std::string> header;
    const char* reason;
  };
  // The header with Name twice lacks Address as well, but the repeat is reported, because missing
  // columns are looked for only after all names are matched. The last header holds an escape
  // character, which the reason must show as \x1B and not pass on raw.
  for (const Case& c : std::vector<Case>{
           {{"Name", "Address", "City", "State", "Zip", "Phone", "Fax"}, "the column \"Fax\" is not a field of a pharmacy"},
           {{"Name", "Name", "City", "State", "Zip", "Phone"}, "the column \"Name\" appears twice"},
           {{"Name", "Address", "City", "State", "Zip"}, "the column \"Phone\" is missing"},
           {{"name", "Address", "City", "State", "Zip", "Phone"}, "the column \"name\" is not a field of a pharmacy"},
           {{"\x1b[2J", "Address"}, "the column \"\\x1B[2J\" is not a field of a pharmacy"},
       }) {
    EXPECT_FALSE(MatchHeader(PharmacyLayout(), c.header, order, reason));
    EXPECT_EQ(reason, c.reason);
  }
}

// Whole reasons are compared, so the column prefix, the line number and the limits are all pinned.
// The width and line count cases sit one past their limit: 16 characters for 15, 5 lines for 4.
TEST(RecordRowsTest, ARowThatDoesNotFitIsRefusedNeverCut) {
  struct Case {
    std::vector<std::string> row;
    const char* reason;
  };
  const std::string comment25(25, 'c');
  for (const Case& c : std::vector<Case>{
           {CallRow("LastName", std::string(16, 'S')), "LastName: is 16 characters long, more than its 15"},
           {CallRow("State", "NYC"), "State: is 3 characters long, more than its 2"},
           {CallRow("City", "Two\nlines"), "City: holds a line break, but the field has one line"},
           {CallRow("Comments", "1\n2\n3\n4\n5"), "Comments: has 5 lines, more than its 4"},
           {CallRow("PharmacyComments", "1\n2\n3"), "PharmacyComments: has 3 lines, more than its 2"},
           {CallRow("Rx1", "ok\n" + comment25 + "x"), "Rx1: line 2 is 26 characters long, more than its 25"},
           {CallRow("Rx2", "\xE2\x82\xAC"), "Rx2: holds U+20AC (\"\\xE2\\x82\\xAC\"), which CP437 lacks"},
           {CallRow("FirstName", "\xFE"), "FirstName: is not valid UTF-8 (byte 0xFE at byte 1)"},
           {CallRow("CallDate", "13/01/26"), "CallDate: \"13/01/26\" is not a date mm/dd/yy"},
           {CallRow("CallDate", "02/29/27"), "CallDate: \"02/29/27\" is not a date mm/dd/yy"},
           {CallRow("CallDate", "2026-12-20"), "CallDate: \"2026-12-20\" is not a date mm/dd/yy"},
           {CallRow("CallTime", "24:00"), "CallTime: \"24:00\" is not a time hh:mm:ss or hh:mm (24-hour)"},
           {CallRow("CallTime", "1:05 pm"), "CallTime: \"1:05 pm\" is not a time hh:mm:ss or hh:mm (24-hour)"},
           {CallRow("CallTime", ""), "CallTime: \"\" is not a time hh:mm:ss or hh:mm (24-hour)"},
           {{"Smith", "John"}, "has 2 fields where the header has 22"},
       }) {
    // Both strings are fresh for each case, so no reason can be left over from the one before. The
    // row of two fields is refused by its count before a field is read.
    std::string record, reason;
    EXPECT_FALSE(RowToRecord(PatientLayout(), Identity(PatientLayout()), c.row, record, reason)) << c.reason;
    EXPECT_EQ(reason, c.reason);
  }
}

// Takes values at the edge of what fits through both directions: into a record, checked through
// the struct, and out again as a row.
TEST(RecordRowsTest, FieldsComeInAsTyped) {
  // 15 characters fill LastName exactly, one fewer than the case refused above.
  std::vector<std::string> row = CallRow("LastName", std::string(15, 'S'));
  // The indexes are positions in the layout, so a column added before them shifts them. 2028 is a
  // leap year, which makes this date valid.
  row[9] = "02/29/28";                               // CallDate
  row[10] = "23:59";                                 // CallTime without seconds
  row[11] = "first\r\n\nthird";                      // Comments: CR LF as LF, an empty line kept
  row[21] = std::string(25, 'p');                    // PharmacyComments at its width
  std::string record, reason;
  ASSERT_TRUE(RowToRecord(PatientLayout(), Identity(PatientLayout()), row, record, reason)) << reason;
  records::PatientRecord call;
  std::memcpy(&call, record.data(), sizeof call);
  EXPECT_EQ(call.LastName.Get(), std::string(15, 'S'));
  EXPECT_EQ(call.CallDate.Get(), "02/29/28");
  const int32_t seconds = call.CallTime;  // a packed field: no reference may bind to it
  EXPECT_EQ(seconds, 23 * 3600 + 59 * 60);
  EXPECT_EQ(call.Comments[0].Get(), "first");
  EXPECT_EQ(call.Comments[1].Get(), "");
  EXPECT_EQ(call.Comments[2].Get(), "third");
  EXPECT_EQ(call.PharmacyComments[0].Get(), std::string(25, 'p'));

  std::vector<std::string> warnings;
  const std::vector<std::string> out = RecordToRow(PatientLayout(), record, warnings);
  EXPECT_TRUE(warnings.empty());
  // The record keeps only the seconds, 86340, so a time typed without seconds comes back with
  // them.
  EXPECT_EQ(out[10], "23:59:00");
  // The CR LF typed above comes back as LF. The empty second line stays because a third follows
  // it, while the unused fourth is trimmed.
  EXPECT_EQ(out[11], "first\n\nthird");
}

TEST(RecordRowsTest, ExportNamesWhatWouldNotComeBackAsStored) {
  records::PatientRecord call{};
  call.LastName.Length = 200;  // a damaged length byte
  std::memset(call.LastName.Chars, 'L', sizeof call.LastName.Chars);
  // One hour past the last valid range: 90000 = 86400 + 3600.
  call.CallTime = 90000;
  call.CallDate.Set("99/99/99");
  std::string bytes(reinterpret_cast<const char*>(&call), sizeof call);
  std::vector<std::string> warnings;
  const std::vector<std::string> row = RecordToRow(PatientLayout(), bytes, warnings);
  // The length byte says 200, but the text ends at the field's 15 characters and takes nothing
  // from the bytes behind them.
  EXPECT_EQ(row[0], std::string(15, 'L'));
  EXPECT_EQ(row[10], "");
  // The impossible date brings no third warning, because the trip back that would refuse it is
  // skipped once a field has warned.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "LastName: its length byte is past its 15 characters; written cut to them");
  EXPECT_EQ(warnings[1], "CallTime: holds 90000, which is no time of day; written empty");

  // With the record zeroed, CallTime is 0, a valid midnight, and LastName is empty. Nothing warns
  // before the trip back, so it runs and names the date.
  call = {};
  call.CallDate.Set("99/99/99");
  bytes.assign(reinterpret_cast<const char*>(&call), sizeof call);
  warnings.clear();
  RecordToRow(PatientLayout(), bytes, warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "CallDate: \"99/99/99\" is not a date mm/dd/yy; an import refuses it");
}

}  // namespace
}  // namespace velmora::db
