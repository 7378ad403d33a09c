/*
 * Builds a record list from a screen's look, index and row builder, and hands it over ready to
 * run, or null after reporting the status.
 */
#include "screens/common/record_list.h"

#include "screens/common/conventions.h"

namespace velmora::screens {

std::unique_ptr<browser::RecordBrowser> OpenRecordList(const ListLook& look, const kit::ColorSet& colors,
                                                       records::FileSet files, records::KeyNumber key,
                                                       std::span<std::byte> work, browser::RowBuilder row) {
  browser::BrowserSetup setup;
  setup.columns = look.columns;
  setup.rows = look.rows;
  setup.colors = colors;
  setup.files = files;
  setup.key = key;
  // A span owns nothing: the caller keeps this buffer alive as long as the list.
  setup.record = work;
  setup.row_width = look.row_width;
  int status = 0;
  auto list = browser::CreateBrowser(setup, status);
  if (list == nullptr) {
    ReportCommandWindowFailure(status);
    return nullptr;
  }
  list->SetRowBuilder(std::move(row));
  list->SetHeader(look.header);
  list->SetFooter(look.footer);
  list->SetShadow(kit::Shadow::kStandard);
  // Each list has its own key map, so the mouse is set up anew for each.
  SetUpMouse(list->Commands());
  return list;
}

}  // namespace velmora::screens
