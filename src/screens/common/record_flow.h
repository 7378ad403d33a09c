// How the browsers, the view and the edit screen of one kind of record (calls,
// pharmacies) hand over to one another. Each screen returns what comes next instead of
// calling the next one, and one loop runs them, so that browsing, viewing and editing
// back and forth any number of times never nests the screens deeper. The record on the
// screen travels from one to the next in an OpenRecord owned by whoever started the
// loop; nothing of it is kept anywhere else.
#pragma once

#include <string>

#include "records/records.h"

namespace velmora::screens {

// A browser's two modes: Enter views the chosen record, or edits it.
enum class BrowseMode { kView, kEdit };

enum class Next { kMenu, kViewBrowser, kEditBrowser, kView, kEdit };

// The record a view or an edit screen has open.
template <class Record>
struct OpenRecord {
  Record record{};                   // as stored: what the view shows, the before-image of a change
  records::RecordNumber number = 0;  // its slot, which a save or a delete acts on; 0: none
  bool from_search = false;          // the search opened it: leaving the view ends the flow
};

template <class Record>
struct FlowScreens {
  // A browser: true with the chosen record in `open`, false when the user left it.
  bool (*choose)(BrowseMode mode, OpenRecord<Record>& open);
  Next (*view)(OpenRecord<Record>& open);
  Next (*edit)(OpenRecord<Record>& open);
};

// Runs the screens from `next` on until one of them leads to the menu; `open` is left
// with the record last shown or edited.
template <class Record>
void RunRecordFlow(Next next, OpenRecord<Record>& open, const FlowScreens<Record>& screens) {
  for (;;) {
    switch (next) {
      case Next::kMenu:
        return;
      case Next::kViewBrowser:
      case Next::kEditBrowser: {
        const BrowseMode mode = next == Next::kViewBrowser ? BrowseMode::kView : BrowseMode::kEdit;
        if (!screens.choose(mode, open)) return;
        next = mode == BrowseMode::kView ? Next::kView : Next::kEdit;
        break;
      }
      case Next::kView:
        next = screens.view(open);
        break;
      case Next::kEdit:
        next = screens.edit(open);
        break;
    }
  }
}

// Where Esc in a view leads: back to the browser, or to the menu when the search opened it.
template <class Record>
Next AfterView(const OpenRecord<Record>& open) {
  return open.from_search ? Next::kMenu : Next::kViewBrowser;
}

// Next (forward) or Previous in index k for a view, wrapping at both ends through
// `step` (StepPatient, StepPharmacy). The record and its number change only when the
// step read one.
template <class Record>
void StepOpenRecord(OpenRecord<Record>& open, records::KeyNumber k, bool forward,
                    bool (*step)(Record&, records::RecordNumber&, records::KeyNumber, std::string&, bool)) {
  Record next = open.record;
  records::RecordNumber number = open.number;
  std::string key;
  if (!step(next, number, k, key, forward)) return;
  open.record = next;
  open.number = number;
}

}  // namespace velmora::screens
