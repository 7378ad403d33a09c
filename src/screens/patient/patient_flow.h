// The screens of the call flow (record_flow.h), and the forms the entry and edit screens
// share. Private to screens/patient.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

#include "kit/kit.h"
#include "records/records.h"
#include "screens/patient/patient_screens.h"
#include "screens/pharmacy/pharmacy_screens.h"

namespace velmora::screens::patient {

// The prescription form over `call` (interior columns 2 to 79, rows 4 to 20), shared by
// the entry and edit screens. Status() is 0 when it was built.
std::unique_ptr<kit::EntryForm> BuildPrescriptionForm(records::PatientRecord& call, const kit::ColorSet& colors);
// Its hooks: the field's help on row 25 before it, the bar cleared after it, the beep.
void InstallPrescriptionHooks(kit::EntryForm& form);

// The pharmacy sub-entry over a form buffer of its own. The entry variant starts empty
// and, on save, copies the whole block with its comment lines into `call` and adds a new
// pharmacy to the directory; the edit variant shows the call's pharmacy and copies it
// back into `call` only. Gives back the pharmacy its form held when it closed.
enum class SubEntry { kEntry, kEdit };
records::PharmacyRecord PharmacySubEntry(records::PatientRecord& call, SubEntry variant);
// The sub-entry's form over `buffer` with its hooks (the edit variant clears the help
// bar after each field as well).
std::unique_ptr<kit::EntryForm> BuildSubEntryForm(records::PharmacyFormRecord& buffer, SubEntry variant);

// The criteria form of the search and print screens: interior columns 21 to 59 over
// `rows`, `header` in the top border, wrapping from the last field to the first, a
// rule of "─" across the interior at each of `rule_rows`, and the help text of field i,
// help[i], on row 25 while it is edited.
std::unique_ptr<kit::EntryForm> NewCriteriaForm(kit::Rows rows, std::string_view header,
                                                std::initializer_list<int> rule_rows,
                                                std::span<const std::string_view> help);

Next RunPatientView(OpenCall& open);
Next RunPatientEdit(OpenCall& open);
// A browser over every call in name order: true with the chosen call as stored.
bool ChooseCall(BrowseMode mode, OpenCall& open);

inline constexpr FlowScreens<records::PatientRecord> kCallFlow{&ChooseCall, &RunPatientView, &RunPatientEdit};

// A record string or a call's lines as an entry form edits them, in place.
template <std::size_t Max>
kit::TextRef Ref(records::RecordString<Max>& text) {
  return kit::TextRef(reinterpret_cast<uint8_t*>(&text), static_cast<int>(Max));
}
template <std::size_t Lines>
kit::LinesRef Ref(records::CommentLine (&lines)[Lines]) {
  return kit::LinesRef(reinterpret_cast<uint8_t*>(&lines[0]), static_cast<int>(records::CommentLine::kMax),
                       static_cast<int>(Lines));
}

inline constexpr std::string_view kNoPatients = "There are no Patient Records in the Database.";

}  // namespace velmora::screens::patient
