// Runs of this program that read a file, change it and put it back take
// turns: two `tev estimate` runs into one settings file, each for its own
// channel, would otherwise each write back what it read, and the later one
// lose the other's channel.
#pragma once

#include <cstdint>
#include <string>

namespace tev::media {

class UpdateTurn {
 public:
  // Waits for the turn on `path`'s folder (every file there shares it; each
  // turn lasts a read and a rename). Throws FrameFileError naming `role` when
  // another run holds it longer than `wait_ms`. Where the system cannot lock
  // the folder (a file system without locks), the update goes ahead as it
  // would without the turn.
  UpdateTurn(const std::string& path, const std::string& role, int wait_ms = 10000);
  ~UpdateTurn();
  UpdateTurn(const UpdateTurn&) = delete;
  UpdateTurn& operator=(const UpdateTurn&) = delete;

 private:
  intptr_t handle_ = -1;  // a mutex HANDLE on Windows, the folder's descriptor elsewhere
};

}  // namespace tev::media
