// A file is known by what it is, not by how its path is spelled.
#include "media/file_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>

#include "media/frame_format.h"
#include "media/update_turn.h"

namespace tev::media {
namespace {

TEST(FileAccess, IdentityFollowsTheFileNotTheText) {
  char folder_template[] = "/tmp/tev-identity-XXXXXX";
  const std::string folder = mkdtemp(folder_template);
  const std::string a = folder + "/a.bin", b = folder + "/b.bin", link = folder + "/link.bin";
  for (const std::string& path : {a, b}) FilePtr(OpenFile(path, "wb"));
  ASSERT_EQ(::link(a.c_str(), link.c_str()), 0);

  const struct {
    std::string left, right;
    bool same;
  } cases[] = {
      {a, folder + "/./a.bin", true},
      {a, folder + "/../" + folder.substr(5) + "/a.bin", true},
      {a, link, true},
      {a, b, false},
      {a, folder + "/missing.bin", false},
      {folder + "/missing.bin", folder + "/missing.bin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IdentifyFile(c.left).SameFileAs(IdentifyFile(c.right)), c.same) << c.right;
  // A file still to be written is the same when its folder and name are.
  const struct {
    std::string left, right;
    bool same;
  } targets[] = {
      {folder + "/new.bin", folder + "/./new.bin", true},
      {folder + "/new.bin", folder + "/../" + folder.substr(5) + "/new.bin", true},
      {folder + "/new.bin", folder + "/New.bin", false},
      {folder + "/new.bin", folder + "/other.bin", false},
      {folder + "/new.bin", a, false},
      {a, link, true},
  };
  for (const auto& c : targets) EXPECT_EQ(NameSameFile(c.left, c.right), c.same) << c.right;
  EXPECT_TRUE(IdentifyFile(folder).is_directory);

  std::string error;
  EXPECT_FALSE(MoveFileOver(folder + "/missing.bin", b, &error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_TRUE(MoveFileOver(a, b, &error));
  EXPECT_TRUE(IdentifyFile(b).SameFileAs(IdentifyFile(link)));
  for (const std::string& path : {b, link}) EXPECT_TRUE(RemoveFile(path));
  rmdir(folder.c_str());
}

// Runs that update files in one folder take turns; one kept waiting too long
// is told so, and the turn passes on when its holder is done.
TEST(UpdateTurn, RunsTakeTurnsInAFolder) {
  char folder_template[] = "/tmp/tev-turn-XXXXXX";
  const std::string folder = mkdtemp(folder_template);
  const std::string settings = folder + "/settings.ini";
  std::optional<UpdateTurn> first(std::in_place, settings, "settings file");
  // Another thread stands for another run: each turn opens the folder anew.
  auto waiting = [&](const std::string& path, int wait_ms) {
    return std::async(std::launch::async, [=] { UpdateTurn turn(path, "settings file", wait_ms); });
  };
  try {
    waiting(folder + "/other.ini", 30).get();
    ADD_FAILURE() << "a second turn in the folder was given while the first was held";
  } catch (const FrameFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot write settings file '" + folder + "/other.ini': another run kept writing into its folder for 0.03 s");
  }
  auto next = waiting(settings, 10000);
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  first.reset();
  EXPECT_NO_THROW(next.get());
  // A folder that is not there has nothing to wait for; the write says why.
  EXPECT_NO_THROW(UpdateTurn(folder + "/missing/settings.ini", "settings file", 30));
  rmdir(folder.c_str());
}

}  // namespace
}  // namespace tev::media
