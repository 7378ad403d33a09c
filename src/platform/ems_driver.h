// The expanded-memory driver, emulated in process (docs/expanded-memory.md): the LIM
// functions the store calls (41h..48h) over memory of the driver's own, a four-page
// frame and one saved page map per handle, each call answering with the driver's
// status (0 = success). Two drivers share this interface: the program's, whose frame
// is four page pointers switched by a mapping, and a checking one for tests, whose
// frame is one 64 KB area that really shows another page after a mapping, so that an
// address kept past its validity reads the wrong page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::platform {

inline constexpr int kEmsFramePages = 4;
inline constexpr size_t kEmsPageBytes = 16384;
inline constexpr uint8_t kEmsNoPhysicalPage = 0xFF;

// Driver functions, as the interrupt's AH.
enum EmsFunction : uint8_t {
  kEmsGetPageFrame = 0x41,
  kEmsGetUnallocatedPages = 0x42,
  kEmsAllocatePages = 0x43,
  kEmsMapPage = 0x44,
  kEmsReleaseHandle = 0x45,
  kEmsGetVersion = 0x46,
  kEmsSavePageMap = 0x47,
  kEmsRestorePageMap = 0x48,
};

// Driver statuses.
enum EmsDriverStatus : uint8_t {
  kEmsOk = 0x00,
  kEmsSoftwareFailure = 0x80,
  kEmsHardwareFailure = 0x81,
  kEmsBadHandle = 0x83,
  kEmsNoFreeHandles = 0x85,
  kEmsMapContextSaved = 0x86,     // release of a handle whose page map is still saved
  kEmsTooFewPages = 0x87,         // more pages than the machine has
  kEmsTooFewFreePages = 0x88,
  kEmsZeroPages = 0x89,
  kEmsBadLogicalPage = 0x8A,
  kEmsBadPhysicalPage = 0x8B,
  kEmsSaveAreaFull = 0x8C,
  kEmsMapAlreadySaved = 0x8D,
  kEmsNoSavedMap = 0x8E,
};

struct EmsDriverSettings {
  uint16_t total_pages = 2060;
  uint8_t version = 0x40;                 // BCD: 4.0
  // The eight bytes at offset 10 of the segment the interrupt vector points to: the
  // driver's own name, unless another program has taken the vector over.
  std::string device_name = "EMMXXXX0";
  bool answers_device_open = true;        // the driver's device EMMXXXX0 opens as a file
  uint16_t handles = 64;                  // handles 1..handles; 0 belongs to the system
  uint16_t page_frame_segment = 0xE000;
  // Called before every function, with its number; for tests that need something to
  // happen in the middle of a store operation, as an interrupt would.
  std::function<void(uint8_t function)> on_call;
};

class EmsDriver {
 public:
  explicit EmsDriver(const EmsDriverSettings& settings);
  virtual ~EmsDriver();
  EmsDriver(const EmsDriver&) = delete;
  EmsDriver& operator=(const EmsDriver&) = delete;

  // Detection: the eight bytes at offset 10 of the vector's segment, and whether a
  // device name opens (answered here: the name is never looked up as a file, so that a
  // stray file of that name in the current directory cannot pass for a driver).
  std::string DeviceName() const { return settings_.device_name.substr(0, 8); }
  bool OpensAsDevice(const std::string& name) const;

  uint8_t GetPageFrame(uint16_t& segment);                           // 41h
  uint8_t GetUnallocatedPages(uint16_t& free_pages, uint16_t& total);  // 42h
  uint8_t AllocatePages(uint16_t count, uint16_t& handle);           // 43h
  uint8_t MapPage(uint8_t physical, uint16_t logical, uint16_t handle);  // 44h
  uint8_t ReleaseHandle(uint16_t handle);                            // 45h
  uint8_t GetVersion(uint8_t& bcd);                                  // 46h
  uint8_t SavePageMap(uint16_t handle);                              // 47h
  uint8_t RestorePageMap(uint16_t handle);                           // 48h

  // Where physical page `physical` of the frame is seen now: the emulation's stand-in
  // for page frame segment : physical x 16 KB.
  virtual uint8_t* FramePage(int physical) = 0;

  // For tests: the n-th call (1 = the next) of `function` fails with `status`.
  void FailCall(uint8_t function, int nth, uint8_t status);
  uint16_t FreePages() const;

 protected:
  // Makes physical page `physical` show memory page `memory_page` of the driver's own
  // memory (-1: none).
  virtual void Show(int physical, int memory_page) = 0;
  uint16_t TotalPages() const { return settings_.total_pages; }

 private:
  struct Handle {
    bool in_use = false;
    std::vector<int> pages;     // memory page of each logical page
    bool map_saved = false;
    int saved[kEmsFramePages] = {-1, -1, -1, -1};
  };
  uint8_t Enter(uint8_t function);
  bool ValidHandle(uint16_t handle) const;

  EmsDriverSettings settings_;
  std::vector<Handle> handles_;       // index = handle number
  std::vector<bool> page_taken_;      // per memory page
  int shown_[kEmsFramePages] = {-1, -1, -1, -1};
  struct PlannedFailure {
    uint8_t function;
    int countdown;
    uint8_t status;
  };
  std::vector<PlannedFailure> failures_;
};

// The program's driver and the checking one.
std::unique_ptr<EmsDriver> MakeEmsDriver(const EmsDriverSettings& settings = {});
std::unique_ptr<EmsDriver> MakeCheckingEmsDriver(const EmsDriverSettings& settings = {});

// The installed driver (the interrupt vector): nullptr when none.
EmsDriver* InstalledEmsDriver();
void InstallEmsDriver(std::unique_ptr<EmsDriver> driver);
void RemoveEmsDriver();

}  // namespace velmora::platform
