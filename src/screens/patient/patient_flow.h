// How the patient screens share their forms and hand control to one another. The
// browsers, the view and the edit screen return what comes next instead of calling one
// another, so that browsing, viewing and editing back and forth any number of times
// never nests the screens deeper. Private to screens/patient.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "kit/kit.h"
#include "records/records.h"
#include "screens/pharmacy/pharmacy_screens.h"

namespace velmora::screens::patient {

// The prescription form over `call` (interior columns 2 to 79, rows 4 to 20), shared by
// the entry and edit screens. Status() is 0 when it was built.
std::unique_ptr<kit::EntryForm> BuildPrescriptionForm(records::PatientRecord& call, const kit::ColorSet& colors);
// Its hooks: the field's help on row 25 before it, the bar cleared after it, the beep.
void InstallPrescriptionHooks(kit::EntryForm& form);

// The pharmacy sub-entry. The entry variant starts empty and, on save, copies the whole
// block with its comment lines into `call` and adds a new pharmacy to the directory; the
// edit variant shows the call's pharmacy and copies it back into `call` only.
enum class SubEntry { kEntry, kEdit };
void PharmacySubEntry(records::PatientRecord& call, SubEntry variant);
// The sub-entry's form over `buffer` with its hooks (the edit variant clears the help
// bar after each field as well).
std::unique_ptr<kit::EntryForm> BuildSubEntryForm(records::PharmacyFormRecord& buffer, SubEntry variant);

enum class Next { kMenu, kViewBrowser, kEditBrowser, kView, kEdit };

// From `next` on until the menu: the call the view or edit screen starts with is
// `call`, whose number is in CurrentRecordNumber.
void RunPatientScreens(Next next, records::PatientRecord call);

// The screens of the flow; each returns what comes next.
Next RunPatientView(records::PatientRecord& call);
Next RunPatientEdit(records::PatientRecord& call);
// A browser over every call in name order: true with the chosen call as stored in
// `call` and its number in CurrentRecordNumber and SavedPatient.
bool ChooseCall(BrowseMode mode, records::PatientRecord& call);

// The store's position in the name index put on (key of `call`, number), where Next
// and Previous step from.
void StandOnCall(const records::PatientRecord& call, store::RecordNumber number);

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
