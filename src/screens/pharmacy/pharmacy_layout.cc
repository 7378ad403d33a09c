/*
 * Reaches a pharmacy's fields through the byte offsets in kPharmacyFields: an entry form gets a
 * reference into the record itself, while a window is written from a copied string.
 */
#include "screens/pharmacy/pharmacy_layout.h"

#include <algorithm>

namespace velmora::screens {

kit::TextRef FieldText(records::PharmacyRecord& record, const PharmacyField& field) {
  return kit::TextRef(reinterpret_cast<uint8_t*>(&record) + field.offset, field.Width());
}

std::string FieldValue(const records::PharmacyRecord& record, const PharmacyField& field) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record) + field.offset;
  // Byte 0 is the length and the text follows it; a State whose length byte holds 200 is read as 2
  // characters, never running past the field.
  const int length = std::min<int>(bytes[0], field.Width());
  return std::string(reinterpret_cast<const char*>(bytes + 1), static_cast<std::size_t>(length));
}

void WritePharmacyFields(const kit::Window& window, const records::PharmacyRecord& record, uint8_t label_attr,
                         uint8_t value_attr, bool padded) {
  for (const PharmacyField& field : kPharmacyFields) {
    window.Write(field.label_at.row, field.label_at.col, field.label, label_attr);
    std::string value = FieldValue(record, field);
    if (padded) value.resize(static_cast<std::size_t>(field.Width()), ' ');
    window.Write(field.value_at.row, field.value_at.col, value, value_attr);
  }
}

}  // namespace velmora::screens
