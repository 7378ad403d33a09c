// Where a pharmacy's six fields stand: the pharmacy form's prompts and pictures, the
// labels and values of the pharmacy view and the phone screen, and the help text of
// each field. One table serves all three windows, so they cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "kit/kit.h"
#include "records/records.h"

namespace velmora::screens {

struct PharmacyField {
  std::string_view label;    // prompt on the form, label in the view
  kit::At label_at;          // interior row and column
  kit::At value_at;
  std::string_view picture;  // the form's picture; its length is the value's width
  std::size_t offset;        // of the field's record string in PharmacyRecord
  std::string_view help;     // on the help line while the field is edited
  int Width() const { return static_cast<int>(picture.size()); }
};

inline constexpr std::array<PharmacyField, 6> kPharmacyFields{{
    {"Name :", {2, 3}, {2, 10}, "xxxxxxxxxxxxxxxxxxxxxxxxx", offsetof(records::PharmacyRecord, Name),
     "Enter Pharmacy Name"},
    {"Address :", {3, 3}, {3, 13}, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", offsetof(records::PharmacyRecord, Address),
     "Enter Pharmacy Address"},
    {"City :", {4, 3}, {4, 10}, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", offsetof(records::PharmacyRecord, City),
     "Enter Pharmacy City"},
    {"State :", {5, 3}, {5, 11}, "xx", offsetof(records::PharmacyRecord, State),
     "Enter Pharmacy State Two Letter Abbreviation"},
    {"Zip :", {5, 21}, {5, 27}, "99999-9999", offsetof(records::PharmacyRecord, Zip), "Enter Pharmacy Zip Code"},
    {"Phone :", {6, 3}, {6, 11}, "(999) 999-9999", offsetof(records::PharmacyRecord, Phone),
     "Enter Area Code ONLY if Long Distance"},
}};

// The field's record string inside `record`, for an entry form.
kit::TextRef FieldText(records::PharmacyRecord& record, const PharmacyField& field);
// The field's value as stored (a damaged length reads as the field's width).
std::string FieldValue(const records::PharmacyRecord& record, const PharmacyField& field);

// The six labels and values written into `window` in the attributes given, each value
// padded with blanks to its width when `padded` (a redraw over earlier values).
void WritePharmacyFields(const kit::Window& window, const records::PharmacyRecord& record, uint8_t label_attr,
                         uint8_t value_attr, bool padded);

}  // namespace velmora::screens
