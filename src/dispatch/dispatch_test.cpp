/*
 * Checks how the first word is taken from a command tail, and that a word dispatch does not know
 * returns 0 and leaves a blank screen.
 */
#include "dispatch/dispatch.h"

#include <gtest/gtest.h>

#include "harness/test_console.h"

namespace {

TEST(CommandWord, Cases) {
  struct Case {
    const char* name;
    std::string tail;
    std::string word;
  };
  // The explicit length 5 keeps the NUL byte among the separators; built from the literal alone,
  // the string would end before it.
  const Case cases[] = {
      {"empty", "", ""},
      {"only separators", std::string(" \t\x01\x00 ", 5), ""},
      {"one word", " init", "init"},
      {"further words ignored", " init now please", "init"},
      {"tabs and control bytes separate",
       "\t\x02setup\x1f"
       "x",
       "setup"},
      {"case kept", " Init", "Init"},
      {"bytes above space are word bytes", " in\x7fit", "in\x7fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.word, command_word(c.tail));
  }
}

TEST(CommandWord, TailFromArguments) {
  char prog[] = "dialward", a[] = "", b[] = "init", c[] = "x";
  char* argv[] = {prog, a, b, c};
  // Each argument after the program name brings a space before it, so the empty one accounts for
  // the first of the two spaces.
  EXPECT_EQ("  init x", command_tail(4, argv));
  EXPECT_EQ("init", command_word(command_tail(4, argv)));
  EXPECT_EQ("", command_tail(1, argv));
}

TEST(Dispatch, UnknownWordsEndAtOnceWithAnEmptyScreen) {
  for (const char* word : {"Init", "Setup", "iNFO", "help", "init2"}) {
    SCOPED_TRACE(word);
    std::vector<int> pauses;
    auto run = make_test_run("", pauses);
    // Text is put on the screen first, so blank rows can only come from dispatch clearing them.
    run->console().screen().write("old text");
    EXPECT_EQ(0, dispatch(word));
    EXPECT_EQ(std::vector<std::string>(25, ""), screen_rows(run->console().screen()));
    EXPECT_FALSE(run->console().screen().cursor_visible());
    EXPECT_TRUE(pauses.empty());
  }
}

}  // namespace
