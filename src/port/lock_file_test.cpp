/*
 * Checks how lock file bytes become a pid and how device paths become lock names, with one table
 * of cases for each. The owner cases pass their bytes straight in, so no lock file is made or
 * read. The name cases go through realpath, so their results depend on what those paths are on the
 * machine running them.
 */
#include "port/lock_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/port_lock.h"

namespace {

// Keeps the machine's own byte order, which the memcpy in owner_named_in relies on.
std::string int_bytes(int value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST(LockFileOwner, IsTheLeadingNumberWhateverFollows) {
  struct Case {
    const char* name;
    std::string bytes;
    pid_t owner;
  };
  // 0x31 is the character '1', but the zero bytes beside it are not text, so the four bytes are
  // read as binary 49. The row of twenty nines passes INT_MAX at its tenth digit and gives 0.
  const Case cases[] = {
      {"cu, lockdev: ten columns and a line end", "      4242\n", 4242},
      {"minicom: the program and the user after the pid", "      4242 minicom root\n", 4242},
      {"no padding, a name after one blank", "4242 kermit\n", 4242},
      {"a tab before, nothing after", "\t4242", 4242},
      {"a line end before", "\n4242\n", 4242},
      {"leading zeros", "0000004242\n", 4242},
      {"four plain digits are ASCII", "4242", 4242},
      {"the binary form: four bytes", int_bytes(4242), 4242},
      {"the binary form starting with a digit", int_bytes(0x31), 0x31},
      {"the binary form of a negative number", int_bytes(-7), 0},
      {"empty", "", 0},
      {"blanks only", "          \n", 0},
      {"no number", "minicom root\n", 0},
      {"a plus sign, as sscanf and atoi read it", "+4242\n", 4242},
      {"blanks, then a plus sign", "     +4242\n", 4242},
      {"four bytes, a plus sign and three digits, are ASCII", "+424", 424},
      {"a minus sign is no pid", "-4242\n", 0},
      {"a sign and no digits", "+\n", 0},
      {"two signs", "++4242\n", 0},
      {"zero", "         0\n", 0},
      {"beyond any pid", "99999999999999999999\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.owner, PortLock::owner_named_in(c.bytes));
  }
}

// ---- the names a device is locked under -------------------------------------------------------

TEST(LockFileNames, AreTheDevicesOwnAndTheNameAsGiven) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> names;
  };
  // One name is expected where a path resolves to itself or does not resolve. The lists are
  // compared whole, so an extra name fails as well.
  const Case cases[] = {
      {"a device under /dev", "/dev/ttyS1", {"LCK..ttyS1"}},
      {"a device in a folder of /dev", "/dev/pts/7", {"LCK..pts_7"}},
      // As minicom names it when opened through the link (none exists here to follow).
      {"a link under /dev/serial",
       "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
       {"LCK..serial_by-id_usb-FTDI_FT232R-if00-port0"}},
      {"a name outside /dev: its last part", "/srv/ports/modem", {"LCK..modem"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.names, PortLock::lock_file_names(c.path));
  }
}

}  // namespace
