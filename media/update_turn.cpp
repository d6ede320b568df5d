#include "media/update_turn.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "media/file_access.h"
#include "media/frame_format.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tev::media {
namespace {

FrameFileError Busy(const std::string& path, const std::string& role, int wait_ms) {
  char waited[32];
  std::snprintf(waited, sizeof waited, "%g s", wait_ms / 1000.0);
  return FrameFileError("cannot write " + role + " '" + path + "': another run kept writing into its folder for " +
                        waited);
}

}  // namespace

#ifdef _WIN32

// A named mutex for the folder, by its identity: however the path is spelled
// (case, links, "."), runs in one session meet on the same name.
UpdateTurn::UpdateTurn(const std::string& path, const std::string& role, int wait_ms) {
  const FileIdentity folder = IdentifyFile(FolderOf(path));
  if (!folder.exists) return;  // the write will say why
  char name[96];
  std::snprintf(name, sizeof name, "Local\\tev-update-%016llx-%016llx", static_cast<unsigned long long>(folder.volume),
                static_cast<unsigned long long>(folder.index));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, WideText(name).c_str());
  if (!mutex) return;
  // An abandoned turn (its run was killed) passes to the next run.
  const DWORD waited = WaitForSingleObject(mutex, static_cast<DWORD>(wait_ms));
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    throw Busy(path, role, wait_ms);
  }
  handle_ = reinterpret_cast<intptr_t>(mutex);
}

UpdateTurn::~UpdateTurn() {
  if (handle_ == -1) return;
  ReleaseMutex(reinterpret_cast<HANDLE>(handle_));
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

#else

// A lock on the folder rather than on the file: the file is replaced by a
// rename, so a lock on it would stay with the old file, and a file not yet
// written has nothing to lock. The system drops the lock of a killed run.
UpdateTurn::UpdateTurn(const std::string& path, const std::string& role, int wait_ms) {
  const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the write will say why
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      close(fd);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      throw Busy(path, role, wait_ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  handle_ = fd;
}

UpdateTurn::~UpdateTurn() {
  if (handle_ != -1) close(static_cast<int>(handle_));  // closing releases the lock
}

#endif

}  // namespace tev::media
