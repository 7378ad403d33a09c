// The tests' controls over the fault seam. A cut ends the "machine" first: every handle
// of the DOS file services is closed before the files are rewritten as the cut leaves them.
#include "platform/faults.h"

#include "platform/dos_files.h"
#include "platform/fault_seam.h"

namespace velmora::platform {

void SetFaultPlan(const FaultPlan& plan) { seam::InstallPlan(plan); }

void ClearFaults() { seam::RemovePlan(); }

const FaultCounters& Counters() { return seam::PlanCounters(); }

void RestoreMedium() { seam::GiveMediumBack(); }

void SetDosBefore330(bool on) { seam::EmulateDosBefore330(on); }

void StartPowerCutRecording() { seam::StartRecording(); }

void StopPowerCutRecording() { seam::StopRecording(); }

bool PowerCutRecording() { return seam::Recording(); }

void CutPower(const PowerCut& cut) {
  DosCloseAll();
  seam::CutRecordedFiles(cut);
  ClearFaults();
}

int64_t PendingWrites() { return seam::PendingRecordedWrites(); }

}  // namespace velmora::platform
