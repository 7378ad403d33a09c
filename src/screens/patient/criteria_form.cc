// The criteria form of the search and print screens.

#include "screens/common/conventions.h"
#include "screens/patient/patient_flow.h"

namespace velmora::screens::patient {

namespace {

constexpr kit::Columns kCriteriaColumns{21, 59};
// Spans the form's columns, both ends counted: 59 - 21 + 1 = 39. Change it together with
// kCriteriaColumns.
constexpr int kRuleLength = 39;
constexpr uint8_t kRuleChar = 0xC4;  // ─
constexpr kit::ColorPair kRuleColors{0x9E, 0x0F};

}  // namespace

std::unique_ptr<kit::EntryForm> NewCriteriaForm(kit::Rows rows, std::string_view header,
                                                std::initializer_list<int> rule_rows,
                                                std::span<const std::string_view> help) {
  auto form = std::make_unique<kit::EntryForm>(kCriteriaColumns, rows, FormColors(), kit::kWindowDefaults,
                                               FormCommands());
  form->SetFrame(kWindowFrame);
  form->SetHeader(header);
  form->SetWrap(true);
  for (const int row : rule_rows) form->AddLine({row, 1}, kRuleLength, kRuleChar, kRuleColors);
  // The lambda copies the span, not the texts it points to, so the caller's array must outlive the
  // form.
  form->SetBeforeField([help](kit::EntryForm& f, int field) {
    // A field without a text of its own gets an empty help line: with three texts, fields 0 to 2
    // are known and field 3 is not.
    const bool known = field >= 0 && field < static_cast<int>(help.size());
    ShowHelp(known ? help[static_cast<std::size_t>(field)] : "", f.Interior(), kPharmacyBarFill);
  });
  return form;
}

}  // namespace velmora::screens::patient
