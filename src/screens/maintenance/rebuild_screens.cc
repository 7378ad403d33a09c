#include "screens/maintenance/rebuild_screens.h"

#include <string>
#include <string_view>

#include "maintenance/rebuild.h"
#include "records/records.h"
#include "screens/common/conventions.h"

namespace velmora::screens {

using namespace kit::literals;

namespace {

constexpr kit::Columns kColumns{15, 65};
constexpr kit::Rows kRows{8, 15};
constexpr uint8_t kTextAttr = 0xF1;
constexpr uint8_t kOutcomeAttr = 0x4F;
constexpr int kOutcomeRow = 8;
constexpr kit::Command kCmdRebuild = kit::kCmdUser2;  // F2

struct RebuildTexts {
  std::string_view header;
  std::string_view first_line;
  std::string_view success;
  std::string_view failure;
  std::string_view not_open;  // told when the database could not be opened again
  bool (*rebuild)(maintenance::RebuildReport*);
  records::FileSet* files;
};

const RebuildTexts kPatientTexts{
    "┤ Rebuild Patient Files ├",
    "The Rebuilding of the Patient Database maybe",
    "     Rebuiling of Patient Files was successfull     ",
    "    Rebuiling of Patient Files was unsuccessfull    ",
    "The patient database could not be opened again.",
    &maintenance::RebuildPatientFiles,
    &records::PatientFiles,
};

const RebuildTexts kPharmacyTexts{
    "┤ Rebuild Pharmacy Files ├",
    "The Rebuilding of the Pharmacy Database maybe",
    "     Rebuiling of Pharmacy Files was successfull     ",
    "    Rebuiling of Pharmacy Files was unsuccessfull    ",
    "The pharmacy database could not be opened again.",
    &maintenance::RebuildPharmacyFiles,
    &records::PharmacyFiles,
};

constexpr std::string_view kExplanation[] = {
    "necessary from time to time.  Data may become",
    "corrupted by power failures or even a bump to",
    "the PC housing.  If you feel that your data has",
    "been altered in anyway, push F2 to Rebuild.",
};

// What the rebuild did besides copying records, each told until Esc: a database found
// beside the save file and kept, and slots that were or were not taken for records
// against what the old header counted.
void TellWhatElseWasDone(const maintenance::RebuildReport& report) {
  if (!report.kept_folder.empty()) ShowMessage("Database beside the .SAV kept in " + report.kept_folder);
  if (report.beyond_kept > 0)
    ShowMessage(std::to_string(report.beyond_kept) + (report.beyond_kept == 1 ? " record" : " records") +
                       " past the header's count kept");
  const int64_t left_out = report.blank_slots + report.beyond - report.beyond_kept;
  if (left_out > 0) ShowMessage(std::to_string(left_out) + " slots holding no record were left out");
}

void RunRebuildScreen(const RebuildTexts& texts) {
  const std::string header = kit::Cp437FromUtf8(texts.header);
  WindowScreen screen({kColumns, kRows, WindowColors(), header, "┤ <F2>: Rebuild   <ESC>: Exit ├"_cp},
                      {{kCmdRebuild, kit::kF2}});
  if (!screen.Ready()) return;
  ScreenWindow& window = screen.Window();
  window.WriteCentered(2, texts.first_line, kTextAttr);
  for (int i = 0; i < 4; ++i) window.WriteCentered(3 + i, kExplanation[i], kTextAttr);
  for (kit::Command command; (command = screen.Read()) != kit::kCmdQuit;) {
    if (command != kCmdRebuild) continue;
    maintenance::RebuildReport report;
    const bool rebuilt = texts.rebuild(&report);
    window.WriteCentered(kOutcomeRow, rebuilt ? texts.success : texts.failure, kOutcomeAttr);
    TellWhatElseWasDone(report);
    // The screens after this one need the database: one that could not be opened
    // again is told (F2 rebuilds again from what the last rebuild left).
    if (*texts.files == nullptr) ShowMessage(texts.not_open);
  }
}

}  // namespace

void RebuildPatientScreen() { RunRebuildScreen(kPatientTexts); }
void RebuildPharmacyScreen() { RunRebuildScreen(kPharmacyTexts); }

}  // namespace velmora::screens
