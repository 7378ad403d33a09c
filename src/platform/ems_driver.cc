#include "platform/ems_driver.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace velmora::platform {

namespace {

std::unique_ptr<EmsDriver> installed;

// A zero-filled area of `bytes`, taken from the system page by page as it is touched,
// so that 2,060 free pages cost only what the store really uses.
uint8_t* MapAnonymous(size_t bytes) {
  void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(at);
}

// The program's driver: a mapping switches a frame page's pointer to the page's own
// memory. Nothing is copied and nothing calls the system.
class PointerFrameDriver final : public EmsDriver {
 public:
  explicit PointerFrameDriver(const EmsDriverSettings& settings)
      : EmsDriver(settings), bytes_(size_t{TotalPages()} * kEmsPageBytes + kEmsPageBytes) {
    memory_ = MapAnonymous(bytes_);
    if (memory_ == nullptr) std::abort();
    // The last page stands for a frame page that shows nothing.
    for (uint8_t*& p : frame_) p = Unmapped();
  }
  ~PointerFrameDriver() override { munmap(memory_, bytes_); }
  uint8_t* FramePage(int physical) override { return frame_[physical]; }

 protected:
  void Show(int physical, int memory_page) override {
    frame_[physical] = memory_page < 0 ? Unmapped() : memory_ + size_t(memory_page) * kEmsPageBytes;
  }

 private:
  uint8_t* Unmapped() { return memory_ + size_t{TotalPages()} * kEmsPageBytes; }
  size_t bytes_;
  uint8_t* memory_ = nullptr;
  uint8_t* frame_[kEmsFramePages] = {};
};

// The checking driver: the frame is one fixed 64 KB area, and a mapping puts the page's
// contents there (the page that leaves is written back first), so that every address
// into that physical page now reads the new page.
class CheckingDriver final : public EmsDriver {
 public:
  explicit CheckingDriver(const EmsDriverSettings& settings) : EmsDriver(settings) {
    memory_ = MapAnonymous(size_t{TotalPages()} * kEmsPageBytes + kEmsFramePages * kEmsPageBytes);
    if (memory_ == nullptr) std::abort();
    frame_ = memory_ + size_t{TotalPages()} * kEmsPageBytes;
  }
  ~CheckingDriver() override { munmap(memory_, size_t{TotalPages()} * kEmsPageBytes + kEmsFramePages * kEmsPageBytes); }
  uint8_t* FramePage(int physical) override { return frame_ + size_t(physical) * kEmsPageBytes; }

 protected:
  void Show(int physical, int memory_page) override {
    uint8_t* frame_page = FramePage(physical);
    if (shown_[physical] >= 0) std::memcpy(Page(shown_[physical]), frame_page, kEmsPageBytes);
    // A page still seen at another place (a restored map moves pages about) is written
    // back before it is copied here. Seen at two places for good, the two copies would
    // drift apart: the store never maps one page twice.
    for (int p = 0; p < kEmsFramePages; ++p)
      if (p != physical && memory_page >= 0 && shown_[p] == memory_page)
        std::memcpy(Page(memory_page), FramePage(p), kEmsPageBytes);
    shown_[physical] = memory_page;
    if (memory_page >= 0) {
      std::memcpy(frame_page, Page(memory_page), kEmsPageBytes);
    } else {
      std::memset(frame_page, 0, kEmsPageBytes);
    }
  }

 private:
  uint8_t* Page(int memory_page) { return memory_ + size_t(memory_page) * kEmsPageBytes; }
  uint8_t* memory_ = nullptr;
  uint8_t* frame_ = nullptr;
  int shown_[kEmsFramePages] = {-1, -1, -1, -1};
};

}  // namespace

EmsDriver::EmsDriver(const EmsDriverSettings& settings)
    : settings_(settings), handles_(size_t{settings.handles} + 1), page_taken_(settings.total_pages, false) {
  handles_[0].in_use = true;  // the system's handle, holding no pages
}

EmsDriver::~EmsDriver() = default;

bool EmsDriver::OpensAsDevice(const std::string& name) const {
  return settings_.answers_device_open && name == "EMMXXXX0";
}

uint8_t EmsDriver::Enter(uint8_t function) {
  if (settings_.on_call) settings_.on_call(function);
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->function == function && --it->countdown == 0) {
      const uint8_t status = it->status;
      failures_.erase(it);
      return status;
    }
  }
  return kEmsOk;
}

bool EmsDriver::ValidHandle(uint16_t handle) const { return handle < handles_.size() && handles_[handle].in_use; }

void EmsDriver::FailCall(uint8_t function, int nth, uint8_t status) { failures_.push_back({function, nth, status}); }

uint16_t EmsDriver::FreePages() const {
  uint16_t free_pages = 0;
  for (bool taken : page_taken_) free_pages = static_cast<uint16_t>(free_pages + (taken ? 0 : 1));
  return free_pages;
}

uint8_t EmsDriver::GetPageFrame(uint16_t& segment) {
  if (const uint8_t s = Enter(kEmsGetPageFrame)) return s;
  segment = settings_.page_frame_segment;
  return kEmsOk;
}

uint8_t EmsDriver::GetUnallocatedPages(uint16_t& free_pages, uint16_t& total) {
  if (const uint8_t s = Enter(kEmsGetUnallocatedPages)) return s;
  free_pages = FreePages();
  total = settings_.total_pages;
  return kEmsOk;
}

uint8_t EmsDriver::AllocatePages(uint16_t count, uint16_t& handle) {
  if (const uint8_t s = Enter(kEmsAllocatePages)) return s;
  if (count == 0) return kEmsZeroPages;
  if (count > settings_.total_pages) return kEmsTooFewPages;
  if (count > FreePages()) return kEmsTooFewFreePages;
  size_t h = 1;
  while (h < handles_.size() && handles_[h].in_use) ++h;
  if (h == handles_.size()) return kEmsNoFreeHandles;
  Handle& got = handles_[h];
  got = Handle{};
  got.in_use = true;
  for (size_t page = 0; page < page_taken_.size() && got.pages.size() < count; ++page) {
    if (!page_taken_[page]) {
      page_taken_[page] = true;
      got.pages.push_back(static_cast<int>(page));
    }
  }
  handle = static_cast<uint16_t>(h);
  return kEmsOk;
}

uint8_t EmsDriver::MapPage(uint8_t physical, uint16_t logical, uint16_t handle) {
  if (const uint8_t s = Enter(kEmsMapPage)) return s;
  if (!ValidHandle(handle)) return kEmsBadHandle;
  if (physical >= kEmsFramePages) return kEmsBadPhysicalPage;
  const Handle& h = handles_[handle];
  if (logical >= h.pages.size()) return kEmsBadLogicalPage;
  const int page = h.pages[logical];
  if (shown_[physical] != page) {
    shown_[physical] = page;
    Show(physical, page);
  }
  return kEmsOk;
}

uint8_t EmsDriver::ReleaseHandle(uint16_t handle) {
  if (const uint8_t s = Enter(kEmsReleaseHandle)) return s;
  if (handle == 0 || !ValidHandle(handle)) return kEmsBadHandle;
  Handle& h = handles_[handle];
  if (h.map_saved) return kEmsMapContextSaved;
  for (int page : h.pages) {
    page_taken_[static_cast<size_t>(page)] = false;
    for (int p = 0; p < kEmsFramePages; ++p) {
      if (shown_[p] == page) {
        shown_[p] = -1;
        Show(p, -1);
      }
    }
  }
  h = Handle{};
  return kEmsOk;
}

uint8_t EmsDriver::GetVersion(uint8_t& bcd) {
  if (const uint8_t s = Enter(kEmsGetVersion)) return s;
  bcd = settings_.version;
  return kEmsOk;
}

uint8_t EmsDriver::SavePageMap(uint16_t handle) {
  if (const uint8_t s = Enter(kEmsSavePageMap)) return s;
  if (!ValidHandle(handle)) return kEmsBadHandle;
  Handle& h = handles_[handle];
  if (h.map_saved) return kEmsMapAlreadySaved;
  std::memcpy(h.saved, shown_, sizeof shown_);
  h.map_saved = true;
  return kEmsOk;
}

uint8_t EmsDriver::RestorePageMap(uint16_t handle) {
  if (const uint8_t s = Enter(kEmsRestorePageMap)) return s;
  if (!ValidHandle(handle)) return kEmsBadHandle;
  Handle& h = handles_[handle];
  if (!h.map_saved) return kEmsNoSavedMap;
  h.map_saved = false;
  for (int p = 0; p < kEmsFramePages; ++p) {
    // A page released since the save shows nothing.
    const int page = h.saved[p] >= 0 && page_taken_[static_cast<size_t>(h.saved[p])] ? h.saved[p] : -1;
    if (shown_[p] != page) {
      shown_[p] = page;
      Show(p, page);
    }
  }
  return kEmsOk;
}

std::unique_ptr<EmsDriver> MakeEmsDriver(const EmsDriverSettings& settings) {
  return std::make_unique<PointerFrameDriver>(settings);
}

std::unique_ptr<EmsDriver> MakeCheckingEmsDriver(const EmsDriverSettings& settings) {
  return std::make_unique<CheckingDriver>(settings);
}

EmsDriver* InstalledEmsDriver() { return installed.get(); }
void InstallEmsDriver(std::unique_ptr<EmsDriver> driver) { installed = std::move(driver); }
void RemoveEmsDriver() { installed.reset(); }

}  // namespace velmora::platform
