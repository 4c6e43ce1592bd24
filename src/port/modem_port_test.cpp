/*
 * Tries to open one entry of each kind through ModemPort and checks the code returned and that the
 * entry is left as it was. Each table case makes its entry, returns the name to open and fills in
 * a check to run later. The loop opens that name with a fresh port, sends a line if the open
 * succeeded, and runs the check once the port is gone.
 */
#include "port/modem_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "dos/dos_error.h"

namespace {

namespace fs = std::filesystem;

// What the port was opened on: a scratch directory and what is made in it.
class ModemPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char dir_template[] = "/tmp/dialward-port-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir_template));
    dir_ = dir_template;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file that cannot be opened reads as empty, so a removed one also fails the comparison with
  // "kept".
  static std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

TEST_F(ModemPortTest, OnlyACharacterDeviceIsOpened) {
  // The same answer for every descriptor, so the codes expected below do not depend on the
  // terminal the tests run in.
  const ModemPort::ShowsDisplay not_the_display = [](int) { return false; };
  struct Case {
    const char* name;
    // Makes the port and returns its name; `left` tells afterwards whether it is as made.
    std::function<std::string(std::function<bool()>& left)> make;
    int code;
  };
  // Kept outside the table because the checks use them after make has returned; -1 means not made.
  int reader = -1, listener = -1;
  const Case cases[] = {
      {"a regular file",
       [&](std::function<bool()>& left) {
         const std::string path = dir_ + "/file";
         std::ofstream(path) << "kept";
         left = [path] { return file_bytes(path) == "kept"; };
         return path;
       },
       dos::ACCESS_DENIED},
      {"a directory",
       [&](std::function<bool()>& left) {
         const std::string path = dir_ + "/directory";
         fs::create_directory(path);
         left = [path] { return fs::is_empty(path); };
         return path;
       },
       dos::ACCESS_DENIED},
      {"a FIFO with a reader",
       [&](std::function<bool()>& left) {
         const std::string path = dir_ + "/fifo";
         EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
         // Without O_NONBLOCK this open would wait for a writer. With a reader present, opening
         // the FIFO for writing would succeed, so the refusal has to come from its type.
         reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         // Nothing to read: no writer ever (0), or one that wrote nothing (EAGAIN).
         left = [&reader] {
           char byte;
           return read(reader, &byte, 1) <= 0;
         };
         return path;
       },
       dos::ACCESS_DENIED},
      {"a socket with a listener",
       [&](std::function<bool()>& left) {
         const std::string path = dir_ + "/socket";
         listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // The name must fit sun_path: "/tmp/dialward-port-XXXXXX/socket" is 32 characters.
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
         EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
         EXPECT_EQ(0, listen(listener, 1));
         // The listener does not block, so EAGAIN means nobody has connected.
         left = [&listener] { return accept(listener, nullptr, nullptr) < 0 && errno == EAGAIN; };
         return path;
       },
       dos::ACCESS_DENIED},
      {"/dev/null",
       [](std::function<bool()>& left) {
         left = [] { return true; };
         return std::string("/dev/null");
       },
       0},
      {"NUL",
       [](std::function<bool()>& left) {
         left = [] { return true; };
         return std::string("NUL");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::function<bool()> left;
    const std::string name = c.make(left);
    {
      // The inner block destroys the port before the check, so that anything done on closing is
      // caught too.
      ModemPort port({dir_ + "/locks"});
      const int code = port.open(name, not_the_display);
      EXPECT_EQ(c.code, code);
      if (code == 0) {
        EXPECT_EQ(0, port.send_line("ATZ"));
      }
    }
    EXPECT_TRUE(left()) << "it was written or changed";
  }
  if (reader >= 0) close(reader);
  if (listener >= 0) close(listener);
}

}  // namespace
