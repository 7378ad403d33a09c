// A record list as every list screen opens it: a record browser over one index of a
// database, its rows built by the screen, framed with the screen's texts, the standard
// shadow and the mouse. A list that cannot be built is reported on standard output
// ("Failed to Init Command Window. Status = N") and the screen returns to its caller:
// ending the program there would look like a normal exit.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "browser/browser.h"
#include "kit/kit.h"
#include "records/records.h"

namespace velmora::screens {

// Where a list stands and what its frame says (CP437 texts with their brackets).
struct ListLook {
  kit::Columns columns;
  kit::Rows rows;
  int row_width;
  std::string_view header;
  std::string_view footer;
};

// The list over index `key` of `files` with `work` as its record buffer; none when it
// could not be built (reported).
std::unique_ptr<browser::RecordBrowser> OpenRecordList(const ListLook& look, const kit::ColorSet& colors,
                                                       records::FileSet files, records::KeyNumber key,
                                                       std::span<std::byte> work, browser::RowBuilder row);

}  // namespace velmora::screens
